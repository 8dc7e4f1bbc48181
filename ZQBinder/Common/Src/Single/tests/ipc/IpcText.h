#ifndef ZQBINDER_TESTS_IPCTEXT_H
#define ZQBINDER_TESTS_IPCTEXT_H

#include <string>

#include "PCArchive.h"

// A text that travels serialised with an event.
class IpcText : public QZR0400::PISerializable {
public:
    explicit IpcText(const std::string& value = std::string()) : text(value) {}
    int Serialize(QZR0400::PCArchive& archive) override {
        return archive.parcel.WriteString(text.c_str(), static_cast<int>(text.size() + 1));
    }
    int Deserialize(QZR0400::PCArchive& archive) override {
        const char* read = archive.parcel.ReadString();
        if (!read) return PCErrorNumber::BAD_VALUE;
        text = read;
        return 0;
    }

    std::string text;
};

#endif
