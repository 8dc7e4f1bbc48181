#ifndef IVKHOST_NOTICEPRINTER_H
#define IVKHOST_NOTICEPRINTER_H

#include <json/json.h>

#include <cstring>
#include <string>

#include "IVKCallback.h"
#include "IVKTypes.h"
#include "JsonLineOutput.h"

// Device arrivals and removals of a module, one line each.
class NoticePrinter : public IVKCallback {
public:
    int OnCallback(int event, void* param1, void*, void*) override {
        const _IVKDevInfo* info = static_cast<const _IVKDevInfo*>(param1);
        Json::Value line;
        line["done"] = "notice";
        line["event"] = event;
        if (info) {
            line["uid"] = std::string(info->uid, strnlen(info->uid, sizeof info->uid));
            line["name"] = std::string(info->name, strnlen(info->name, sizeof info->name));
            line["status"] = info->status;
            line["profileType"] = info->profileType;
            line["subType"] = info->subType;
        }
        jsonlines::emit(line);
        return 0;
    }
};

#endif
