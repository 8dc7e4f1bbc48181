// The group answers of the service: a group container from the envelope's
// "data" element.
#include <libxml/tree.h>

#include "VBService.h"
#include "VBXml.h"
#include "WVBOAI.h"

namespace W {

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
        const int read = parseGroups(data, container, count, reference);
        return read < 0 ? read : 0;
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
    // A group the answer gets wrong makes the whole answer wrong.
    const auto wrong = [&] {
        container.clear();
        count = 0;
        return -16;
    };
    // The identifier that every identifier-only child stands for: the data
    // element's own entry, looked up once (looked up again for each such
    // child, the walk would take steps quadratic in the data's children).
    std::string dataGroupId;
    bool dataGroupIdRead = false;
    for (const xmlpp::Node* child = VBXml::firstChild(data); child; child = VBXml::next(child)) {
        if (cancelled(reference)) return stop();
        WGroup group;
        if (VBXml::isElement(child, "group")) {
            if (parseGroup(child, group, reference) < 0) return wrong();
            container.data().push_back(group);
            ++count;
        } else if (VBXml::isElement(child, "user")) {
            for (const xmlpp::Node* member = VBXml::firstChild(child); member; member = VBXml::next(member)) {
                if (cancelled(reference)) return stop();
                if (!VBXml::isElement(member, "group")) continue;
                WGroup joined;
                joined.setUID(VBService::getEntryContent("id", member));
                if (joined.getUID().empty()) continue;
                if (parseGroup(member, joined, reference) < 0) return wrong();
                container.data().push_back(joined);
                ++count;
            }
        } else if (VBXml::isElement(child, "groupId")) {
            // The data element names one group by its identifier alone.
            if (!dataGroupIdRead) {
                dataGroupId = VBService::getEntryContent("groupId", data);
                dataGroupIdRead = true;
            }
            group.setUID(dataGroupId);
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
    static const struct {
        const char* name;
        void (WGroup::*set)(unsigned);
    } kCounts[] = {{"totalContentCount", &WGroup::setTotalCount},
                   {"photoCount", &WGroup::setPhotoCount},
                   {"audioCount", &WGroup::setAudioCount},
                   {"videoCount", &WGroup::setVideoCount},
                   {"commentCount", &WGroup::setCommentCount}};
    for (const auto& entry : kCounts) {
        unsigned count = 0;
        if (!VBService::readCount(VBService::getEntryContent(entry.name, element), count)) return -16;
        (group.*entry.set)(count);
    }
    return 0;
}

}  // namespace W
