// The comment operations: list, create, delete and view.
#include "VBService.h"
#include "WVBOAI.h"

namespace W {

int WVBOAI::retrieveComments(const WContent& content, unsigned searchIndex, unsigned searchCount,
                             FnVBCommentList callback, void* userData, WRequestStatus& status) {
    const unsigned int key = CommentsRetrievalCMD::kKey;
    if (const int refused = refusal("retrieveComments", key, status)) return refused;
    if (content.getUID().empty()) return refuse("retrieveComments", key, -1, status);
    CommentsRetrievalCMD* command = makeCommand<CommentsRetrievalCMD>(callback, userData);
    if (!command) return refuse("retrieveComments", key, -3, status);
    command->content = content;
    command->searchIndex = searchIndex;
    command->searchCount = searchCount;
    std::string query = "?search_index=" + VBService::int2str(searchIndex) + "&";
    if (searchCount != 0) query += "search_count=" + VBService::int2str(searchCount);
    return issueSigned("retrieveComments", command, HTTP_GET,
                       VBService::escape(content.getUID()) + "/comment.list", query, "", VBHeaders(), status);
}

int WVBOAI::createComment(const WContent& content, const WComment& comment, FnVBCommentText callback,
                          void* userData, WRequestStatus& status) {
    const unsigned int key = CommentCreationCMD::kKey;
    if (const int refused = refusal("createComment", key, status)) return refused;
    if (comment.getComment().empty() || content.getUID().empty())
        return refuse("createComment", key, -1, status);
    CommentCreationCMD* command = makeCommand<CommentCreationCMD>(callback, userData);
    if (!command) return refuse("createComment", key, -3, status);
    command->content = content;
    command->comment = comment;
    return issueSigned("createComment", command, HTTP_POST,
                       VBService::escape(content.getUID()) + "/comment.add", "",
                       "description=" + VBService::escape(comment.getComment()), VBHeaders(), status);
}

int WVBOAI::deleteComment(const WComment& comment, FnVBComment callback, void* userData,
                          WRequestStatus& status) {
    const unsigned int key = CommentDeletionCMD::kKey;
    if (const int refused = refusal("deleteComment", key, status)) return refused;
    if (comment.getUID().empty()) return refuse("deleteComment", key, -1, status);
    CommentDeletionCMD* command = makeCommand<CommentDeletionCMD>(callback, userData);
    if (!command) return refuse("deleteComment", key, -3, status);
    command->comment = comment;
    return issueSigned("deleteComment", command, HTTP_POST, VBService::escape(comment.getUID()) + "/delete",
                       "", "", VBHeaders(), status);
}

int WVBOAI::viewComment(const WComment& comment, FnVBCommentText callback, void* userData,
                        WRequestStatus& status) {
    const unsigned int key = CommentViewCMD::kKey;
    if (const int refused = refusal("viewComment", key, status)) return refused;
    if (comment.getUID().empty()) return refuse("viewComment", key, -1, status);
    CommentViewCMD* command = makeCommand<CommentViewCMD>(callback, userData);
    if (!command) return refuse("viewComment", key, -3, status);
    command->comment = comment;
    return issueSigned("viewComment", command, HTTP_GET, VBService::escape(comment.getUID()) + "/view", "",
                       "", VBHeaders(), status);
}

uint64_t WVBOAI::cbCommentsRetrievalDone(SESSION_STATUS status, const HttpResponse& response,
                                         CommentsRetrievalCMD* command, uint64_t reference) {
    return completion("cbCommentsRetrievalDone", nullptr, command, response, reference, [&] {
        WContainer<WComment> comments;
        const unsigned page = command->searchIndex + command->searchCount;
        const int result = containerResult(status, response, comments, reference, &page, true);
        if (command->callback) command->callback(result, m_provider, comments, reference, command->userData);
    });
}

uint64_t WVBOAI::cbCommentCreationDone(SESSION_STATUS status, const HttpResponse& response,
                                       CommentCreationCMD* command, uint64_t reference) {
    return completion("cbCommentCreationDone", nullptr, command, response, reference, [&] {
        WContainer<WComment> comments;
        const int result = containerResult(status, response, comments, reference, nullptr, false);
        if (command->callback)
            command->callback(result, m_provider, command->comment, command->comment.getUID(), reference,
                              command->userData);
    });
}

uint64_t WVBOAI::cbCommentDeletionDone(SESSION_STATUS status, const HttpResponse& response,
                                       CommentDeletionCMD* command, uint64_t reference) {
    return completion("cbCommentDeletionDone", nullptr, command, response, reference, [&] {
        WContainer<WComment> comments;
        const int result = containerResult(status, response, comments, reference, nullptr, false);
        if (command->callback)
            command->callback(result, m_provider, command->comment, reference, command->userData);
    });
}

uint64_t WVBOAI::cbCommentViewDone(SESSION_STATUS status, const HttpResponse& response,
                                   CommentViewCMD* command, uint64_t reference) {
    return completion("cbCommentViewDone", nullptr, command, response, reference, [&] {
        WContainer<WComment> comments;
        const int result = containerResult(status, response, comments, reference, nullptr, false);
        if (command->callback)
            command->callback(result, m_provider, firstOr(result, comments, command->comment),
                              command->comment.getUID(), reference, command->userData);
    });
}

}  // namespace W
