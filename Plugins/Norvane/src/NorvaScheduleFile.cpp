#include "NorvaScheduleFile.h"

#include <cstdio>
#include <list>
#include <memory>

#include "NVLog.h"
#include "NorvaAnswer.h"

namespace W {

using A = NorvaAnswer;

int NorvaScheduleFile::load(const std::string& path, long maxBytes, std::string& text) {
    const std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) {
        NV_LOG_ERROR(-403);
        return -403;
    }
    long length = -1;
    if (std::fseek(file.get(), 0, SEEK_END) == 0) length = std::ftell(file.get());
    if (length < 0 || length > maxBytes || std::fseek(file.get(), 0, SEEK_SET) != 0) {
        NV_LOG_ERROR(-403);
        return -403;
    }
    text.assign(static_cast<size_t>(length), '\0');
    if (length > 0 && std::fread(&text[0], 1, text.size(), file.get()) != text.size()) {
        text.clear();
        NV_LOG_ERROR(-403);
        return -403;
    }
    return 0;
}

int NorvaScheduleFile::parse(const std::string& text, const WDateTime& base, WContainer<WNVContent>& items) {
    try {
        Json::Value document;
        if (!A::parse(text, document)) {
            NV_LOG_ERROR(-56);
            return -56;
        }
        const Json::Value& root = static_cast<const Json::Value&>(document)["rsp"];
        NV_TRACE(0, "\tstat : %s\n", A::text(root, "stat").c_str());
        if (!root["err"].empty()) {
            NV_LOG_ERROR(-57);
            return -57;
        }
        const Json::Value& channels = root["channel"];
        if (!A::hasElements(channels)) {
            NV_LOG_ERROR(-57);
            return -57;
        }
        std::list<WNVContent> list;
        for (Json::ArrayIndex i = 0; i < channels.size(); ++i) {
            const Json::Value& entry = channels[i];
            WNVChannel channel;
            A::channelTexts(entry, channel, {"source", "name", "number"});
            const Json::Value& contents = entry["content"];
            for (Json::ArrayIndex j = 0; j < contents.size(); ++j) {
                const Json::Value& element = contents[j];
                list.emplace_back();
                WNVContent& item = list.back();
                item.setID(A::text(element, "id"));
                item.setLang(A::text(element, "lang"));
                item.setTitle(A::text(element, "title"));
                item.setCerti_flag(A::text(element, "cert_flag"));
                item.setStartTime(A::serviceTime(element, "starttime", base));
                item.setDuration(A::integer(element, "duration"));
                item.setGenrelist(A::genres(element["genres"]));
                if (A::imagePresent(element["poster"], A::HAS_MEMBERS))
                    item.setPoster(A::poster(element["poster"], A::ALWAYS, A::URL | A::TYPE | A::INDEX));
                item.setShortDesc(A::text(element, "short_desc"));
                item.setChannel(channel);
            }
        }
        A::deliver(items, list);
        return 0;
    } catch (const std::exception& error) {
        NV_TRACE(0, "Exception Caught: %s", error.what());
        items.clear();
        NV_LOG_ERROR(-16);
        return -16;
    }
}

}  // namespace W
