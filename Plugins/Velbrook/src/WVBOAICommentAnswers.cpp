// The comment answers of the service.
#include <libxml/tree.h>

#include "VBService.h"
#include "VBXml.h"
#include "WVBOAI.h"

namespace W {

int WVBOAI::parseString(const std::string& text, WContainer<WComment>& container, unsigned& count,
                        uint64_t reference) {
    return parseContainer(text, container, count, reference, [&](const xmlpp::Node* data) {
        return parseComments(data, container, count, reference);
    });
}

int WVBOAI::parseComments(const xmlpp::Node* data, WContainer<WComment>& container, unsigned& count,
                          uint64_t reference) {
    if (!data || !data->cobj()->children) return 0;
    count = 0;
    for (const xmlpp::Node* child = VBXml::firstChild(data); child; child = VBXml::next(child)) {
        if (cancelled(reference)) {
            container.clear();
            count = 0;
            return 600;
        }
        const bool one = VBXml::isElement(child, "commentId");
        if (!one && !VBXml::isElement(child, "comment")) continue;
        // A "commentId" child: the data element describes one comment itself.
        const xmlpp::Node* element = one ? data : child;
        WComment comment;
        comment.setUID(VBService::getEntryContent("commentId", element));
        if (comment.getUID().empty()) continue;
        parseComment(element, comment, reference);
        container.data().push_back(comment);
        ++count;
        if (one) break;
    }
    container.setCount(static_cast<int>(count));
    return 0;
}

int WVBOAI::parseComment(const xmlpp::Node* element, WComment& comment, uint64_t reference) {
    if (!element) return 0;
    comment.setContentProvider(m_provider);
    comment.setSize(VBService::getEntryContent("commentMsgSize", element));
    comment.setComment(VBService::getEntryContent("commentMsg", element));
    comment.setRegisterDate(
        WDateTime::fromString(VBService::getEntryContent("commentRegisterTime", element), 0, 0));
    for (const xmlpp::Node* child = VBXml::firstChild(element); child; child = VBXml::next(child)) {
        if (cancelled(reference)) return 600;
        if (VBXml::isElement(child, "commentCreator")) comment.setUser(getUser(child));
    }
    return 0;
}

}  // namespace W
