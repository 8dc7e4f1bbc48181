// The group answers of the service: a group container from the envelope's
// "data" element.
#include <libxml/tree.h>

#include <cstdlib>

#include "VBService.h"
#include "VBXml.h"
#include "WVBOAI.h"

namespace W {

namespace {

unsigned number(const char* name, const xmlpp::Node* element) {
    return static_cast<unsigned>(std::strtol(VBService::getEntryContent(name, element).c_str(), nullptr, 10));
}

}  // namespace

template <class T>
int WVBOAI::parseContainer(const std::string& text, WContainer<T>& container, unsigned& count,
                           uint64_t reference, const std::function<int(const xmlpp::Node*)>& readData) {
    const auto empty = [&] {
        container.clear();
        count = 0;
    };
    return readEnvelope(
        "parseString", text,
        [](const std::string& stat, const xmlpp::Node*) { return stat == "fail" ? -16 : 0; },
        [&](const xmlpp::Node* data) {
            if (readData(data) < 0) {
                container.clear();
                return -16;
            }
            if (!cancelled(reference)) return 0;
            empty();
            return 600;
        },
        empty);
}

template int WVBOAI::parseContainer<WComment>(const std::string&, WContainer<WComment>&, unsigned&, uint64_t,
                                              const std::function<int(const xmlpp::Node*)>&);
template int WVBOAI::parseContainer<WContent>(const std::string&, WContainer<WContent>&, unsigned&, uint64_t,
                                              const std::function<int(const xmlpp::Node*)>&);

int WVBOAI::parseString(const std::string& text, WContainer<WGroup>& container, unsigned& count,
                        uint64_t reference) {
    return parseContainer(text, container, count, reference, [&](const xmlpp::Node* data) {
        parseGroups(data, container, count, reference);
        return 0;
    });
}

int WVBOAI::parseGroups(const xmlpp::Node* data, WContainer<WGroup>& container, unsigned& count,
                        uint64_t reference) {
    if (!data || !data->cobj()->children) return 0;
    count = 0;
    const auto stop = [&] {
        container.clear();
        count = 0;
        return 600;
    };
    for (const xmlpp::Node* child = VBXml::firstChild(data); child; child = VBXml::next(child)) {
        if (cancelled(reference)) return stop();
        WGroup group;
        if (VBXml::isElement(child, "group")) {
            parseGroup(child, group, reference);
            container.data().push_back(group);
            ++count;
        } else if (VBXml::isElement(child, "user")) {
            for (const xmlpp::Node* member = VBXml::firstChild(child); member; member = VBXml::next(member)) {
                if (cancelled(reference)) return stop();
                if (!VBXml::isElement(member, "group")) continue;
                WGroup joined;
                joined.setUID(VBService::getEntryContent("id", member));
                if (joined.getUID().empty()) continue;
                parseGroup(member, joined, reference);
                container.data().push_back(joined);
                ++count;
            }
        } else if (VBXml::isElement(child, "groupId")) {
            // The data element names one group by its identifier alone.
            group.setUID(VBService::getEntryContent("groupId", data));
            container.data().push_back(group);
        }
    }
    container.setCount(static_cast<int>(count));
    return 0;
}

int WVBOAI::parseGroup(const xmlpp::Node* element, WGroup& group, uint64_t reference) {
    if (!element) return 0;
    group.setContentProvider(m_provider);
    group.setUID(VBService::getEntryContent("groupId", element));
    group.setName(VBService::getEntryContent("groupName", element));
    group.setDescription(VBService::getEntryContent("groupDesc", element));
    for (const xmlpp::Node* child = VBXml::firstChild(element); child; child = VBXml::next(child)) {
        if (cancelled(reference)) return 600;
        if (VBXml::isElement(child, "groupImage"))
            getGroupImage(child, group, reference);
        else if (VBXml::isElement(child, "groupMaster"))
            group.setMaster(getUser(child));
    }
    group.setTotalCount(number("totalContentCount", element));
    group.setPhotoCount(number("photoCount", element));
    group.setAudioCount(number("audioCount", element));
    group.setVideoCount(number("videoCount", element));
    group.setCommentCount(number("commentCount", element));
    return 0;
}

}  // namespace W
