// Operations of the framework's table that are not built yet answer as the
// unsupported ones do.
#include "WVBOAI.h"

namespace W {

int WVBOAI::retrieveGroupFeeds(const WGroup&, const std::string&, const std::string&, unsigned,
                               VB_SEARCH_BASE, VB_OPTION_ITEM, VB_OPTION_INCLUDE, VB_OPTION_ORDER,
                               FnVBContentList, void*, WRequestStatus& status) {
    return unsupported("retrieveGroupFeeds", &status);
}
int WVBOAI::createContent(const WGroup&, const WContent&, VB_CONTENT_TYPE, const std::string&,
                          FnVBContentCreation, void*, WRequestStatus& status) {
    return unsupported("createContent", &status);
}
int WVBOAI::deleteContent(const WContent&, FnVBContent, void*, WRequestStatus& status) {
    return unsupported("deleteContent", &status);
}
int WVBOAI::viewContent(const WContent&, FnVBContent, void*, WRequestStatus& status) {
    return unsupported("viewContent", &status);
}
int WVBOAI::retrieveComments(const WContent&, unsigned, unsigned, FnVBCommentList, void*,
                             WRequestStatus& status) {
    return unsupported("retrieveComments", &status);
}
int WVBOAI::createComment(const WContent&, const WComment&, FnVBCommentText, void*, WRequestStatus& status) {
    return unsupported("createComment", &status);
}
int WVBOAI::deleteComment(const WComment&, FnVBComment, void*, WRequestStatus& status) {
    return unsupported("deleteComment", &status);
}
int WVBOAI::viewComment(const WComment&, FnVBCommentText, void*, WRequestStatus& status) {
    return unsupported("viewComment", &status);
}
}  // namespace W
