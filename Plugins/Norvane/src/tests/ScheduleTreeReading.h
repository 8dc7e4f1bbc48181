#ifndef NORVANE_TESTS_SCHEDULETREEREADING_H
#define NORVANE_TESTS_SCHEDULETREEREADING_H

// The schedule file read the plain way, from jsoncpp's whole tree of the
// document: what the plug-in's one-pass reading must give for any text.
#include <json/json.h>

#include <list>
#include <string>

#include "NorvaAnswer.h"
#include "NorvaScheduleFile.h"

namespace norvanetest {

// The status and the container's count and items as JSON.
inline std::string scheduleReading(int status, const W::WContainer<W::WNVContent>& items) {
    Json::Value out;
    out["status"] = status;
    out["count"] = items.getCount();
    out["items"] = W::nvJson(items.getData());
    return Json::FastWriter().write(out);
}

inline std::string scheduleFromTree(const std::string& text, const W::WDateTime& base) {
    using A = W::NorvaAnswer;
    W::WContainer<W::WNVContent> items;
    const auto result = [&](int status) { return scheduleReading(status, items); };
    try {
        Json::Value document;
        if (!A::parse(text, document)) return result(-56);
        const Json::Value& root = static_cast<const Json::Value&>(document)["rsp"];
        A::text(root, "stat");
        if (!root["err"].empty()) return result(-57);
        const Json::Value& channels = root["channel"];
        if (!A::hasElements(channels)) return result(-57);
        std::list<W::WNVContent> list;
        for (Json::ArrayIndex i = 0; i < channels.size(); ++i) {
            W::WNVChannel channel;
            A::channelTexts(channels[i], channel, {"source", "name", "number"});
            const Json::Value& contents = channels[i]["content"];
            for (Json::ArrayIndex j = 0; j < contents.size(); ++j) {
                list.emplace_back();
                W::NorvaScheduleFile::readProgramme(contents[j], base, list.back());
                list.back().setChannel(channel);
            }
        }
        A::deliver(items, list);
        return result(0);
    } catch (const std::exception&) {
        items.clear();
        return result(-16);
    }
}

inline std::string scheduleFromScan(const std::string& text, const W::WDateTime& base) {
    W::WContainer<W::WNVContent> items;
    const int status = W::NorvaScheduleFile::parse(text, base, items);
    return scheduleReading(status, items);
}

}  // namespace norvanetest

#endif
