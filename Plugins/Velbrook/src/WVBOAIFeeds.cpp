// A group's feed of contents.
#include "VBService.h"
#include "WVBOAI.h"

namespace W {

namespace {

const char* baseText(VB_SEARCH_BASE base) {
    switch (base) {
        case VB_BASE_UPLOAD_TIME:
            return "upload_time";
        case VB_BASE_CONTENT_ID:
            return "content_id";
        default:
            return "created_time";
    }
}

// False for an item the feed does not offer.
bool itemText(VB_OPTION_ITEM item, std::string& text) {
    switch (item) {
        case VB_ITEM_PHOTO:
            text = "photo";
            return true;
        case VB_ITEM_AUDIO:
        case VB_ITEM_VIDEO:
            return false;
        default:
            text = "all";
            return true;
    }
}

// False for an include the feed does not offer; "" leaves the parameter out.
bool feedIncludeText(VB_OPTION_INCLUDE include, std::string& text) {
    switch (include) {
        case VB_INCLUDE_USAGE:
            text = "usage";
            return true;
        case VB_INCLUDE_CREATOR:
            text = "creator";
            return true;
        case VB_INCLUDE_ALL:
            text = "creator,usage,comment";
            return true;
        case VB_INCLUDE_MEMBER:
        case VB_INCLUDE_NEW:
            return false;
        default:
            text.clear();
            return true;
    }
}

}  // namespace

int WVBOAI::retrieveGroupFeeds(const WGroup& group, const std::string& before, const std::string& after,
                               unsigned count, VB_SEARCH_BASE base, VB_OPTION_ITEM item,
                               VB_OPTION_INCLUDE include, VB_OPTION_ORDER order, FnVBContentList callback,
                               void* userData, WRequestStatus& status) {
    const unsigned int key = GroupFeedsRetrievalCMD::kKey;
    if (const int refused = refusal("retrieveGroupFeeds", key, status)) return refused;
    // Exactly one of the two points names the page.
    if (before.empty() == after.empty() || group.getUID().empty())
        return refuse("retrieveGroupFeeds", key, -1, status);
    std::string itemValue, includeValue;
    if (!itemText(item, itemValue) || !feedIncludeText(include, includeValue))
        return refuse("retrieveGroupFeeds", key, -1, status);
    GroupFeedsRetrievalCMD* command = makeCommand<GroupFeedsRetrievalCMD>(callback, userData);
    if (!command) return refuse("retrieveGroupFeeds", key, -3, status);
    command->group = group;
    command->before = before;
    command->after = after;
    command->count = count;
    command->base = base;
    command->item = item;
    command->include = include;

    std::string query = after.empty() ? "?search_before=" + VBService::escape(before)
                                      : "?search_after=" + VBService::escape(after);
    query += "&search_count=" + VBService::int2str(count ? count : 30);
    query += std::string("&search_base=") + baseText(base);
    if (!group.getMaster().getUID().empty())
        query += "&option_user=" + VBService::escape(group.getMaster().getUID());
    query += "&option_item=" + itemValue;
    if (!includeValue.empty()) query += "&option_include=" + VBService::escape(includeValue);
    query += order == VB_ORDER_DESCENDING ? "&option_order=descending" : "&option_order=ascending";
    return issueSigned("retrieveGroupFeeds", command, HTTP_GET, VBService::escape(group.getUID()) + "/feeds",
                       query, "", VBHeaders(), status);
}

uint64_t WVBOAI::cbGroupFeedsRetrievalDone(SESSION_STATUS status, const HttpResponse& response,
                                           GroupFeedsRetrievalCMD* command, uint64_t reference) {
    return completion(
        "cbGroupFeedsRetrievalDone", "cbGroupFeedRetrievalDone", command, response, reference, [&] {
            WContainer<WContent> contents;
            const int result = containerResult(status, response, contents, reference, &command->count, true);
            if (command->callback)
                command->callback(result, m_provider, contents, reference, command->userData);
        });
}

}  // namespace W
