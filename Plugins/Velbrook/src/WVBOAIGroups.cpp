// The group operations: list, create and delete.
#include "VBService.h"
#include "WVBOAI.h"

namespace W {

namespace {

const char* sortText(VB_OPTION_SORT sort) {
    switch (sort) {
        case VB_SORT_CREATED_TIME:
            return "created_time";
        case VB_SORT_RECENT_USED:
            return "recent_used";
        default:
            return "alphabetical";
    }
}

// "" leaves the parameter out.
std::string groupIncludeText(VB_OPTION_INCLUDE include) {
    switch (include) {
        case VB_INCLUDE_USAGE:
            return "usage";
        case VB_INCLUDE_MEMBER:
            return "member";
        case VB_INCLUDE_CREATOR:
            return "creator";
        case VB_INCLUDE_NEW:
            return "new";
        case VB_INCLUDE_ALL:
            return "creator,member,usage,new";
        default:
            return std::string();
    }
}

}  // namespace

int WVBOAI::retrieveGroupList(const WPerson& person, FnVBGroupList callback, unsigned searchIndex,
                              unsigned searchCount, VB_OPTION_SORT sort, VB_OPTION_INCLUDE include,
                              void* userData, WRequestStatus& status) {
    const unsigned int key = GroupListRetrievalCMD::kKey;
    if (const int refused = refusal("retrieveGroupList", key, status)) return refused;
    GroupListRetrievalCMD* command = makeCommand<GroupListRetrievalCMD>(callback, userData);
    if (!command) return refuse("retrieveGroupList", key, -3, status);
    command->person = person;
    command->searchIndex = searchIndex;
    command->searchCount = searchCount;
    const std::string owner = person.getUID().empty() ? "me" : person.getUID();
    std::string query = "?search_index=" + VBService::int2str(searchIndex) +
                        "&search_count=" + VBService::int2str(searchCount ? searchCount : 10) +
                        "&option_sort=" + sortText(sort);
    const std::string included = groupIncludeText(include);
    if (!included.empty()) query += "&option_include=" + VBService::escape(included);
    return issueSigned("retrieveGroupList", command, HTTP_GET, VBService::escape(owner) + "/group.list",
                       query, "", VBHeaders(), status);
}

int WVBOAI::createGroup(const WGroup& group, const WPerson& person, FnVBGroup callback, void* userData,
                        WRequestStatus& status) {
    const unsigned int key = GroupCreationCMD::kKey;
    if (const int refused = refusal("createGroup", key, status)) return refused;
    if (group.getName().empty()) return refuse("createGroup", key, -1, status);
    GroupCreationCMD* command = makeCommand<GroupCreationCMD>(callback, userData);
    if (!command) return refuse("createGroup", key, -3, status);
    command->group = group;
    std::string owner = person.getUID();
    if (owner.empty()) owner = m_service->getUserID();
    if (owner.empty()) owner = "me";
    std::string body = "group_name=" + VBService::escape(group.getName());
    if (!group.getDescription().empty()) body += "&group_desc=" + VBService::escape(group.getDescription());
    return issueSigned("createGroup", command, HTTP_POST, VBService::escape(owner) + "/group.create", "",
                       body, VBHeaders(), status);
}

int WVBOAI::deleteGroup(const WGroup& group, FnVBGroup callback, void* userData, WRequestStatus& status) {
    const unsigned int key = GroupDeletionCMD::kKey;
    if (const int refused = refusal("deleteGroup", key, status)) return refused;
    if (group.getUID().empty()) return refuse("deleteGroup", key, -1, status);
    GroupDeletionCMD* command = makeCommand<GroupDeletionCMD>(callback, userData);
    if (!command) return refuse("deleteGroup", key, -3, status);
    command->group = group;
    return issueSigned("deleteGroup", command, HTTP_POST, "me/group.delete", "",
                       "group_id=" + VBService::escape(group.getUID()),
                       VBHeaders{{"appToken", m_service->getAuthToken()}}, status);
}

uint64_t WVBOAI::cbGroupListRetrievalDone(SESSION_STATUS status, const HttpResponse& response,
                                          GroupListRetrievalCMD* command, uint64_t reference) {
    return completion("cbGroupListRetrievalDone", nullptr, command, response, reference, [&] {
        WContainer<WGroup> groups;
        const unsigned page = command->searchIndex + command->searchCount;
        const int result = containerResult(status, response, groups, reference, &page, true);
        if (command->callback)
            command->callback(result, m_provider, groups, command->person, reference, command->userData);
    });
}

uint64_t WVBOAI::cbGroupCreationDone(SESSION_STATUS status, const HttpResponse& response,
                                     GroupCreationCMD* command, uint64_t reference) {
    return completion("cbGroupCreationDone", nullptr, command, response, reference, [&] {
        WContainer<WGroup> groups;
        const int result = containerResult(status, response, groups, reference, nullptr, false);
        if (command->callback)
            command->callback(result, m_provider, firstOr(result, groups, command->group), reference,
                              command->userData);
    });
}

uint64_t WVBOAI::cbGroupDeletionDone(SESSION_STATUS status, const HttpResponse& response,
                                     GroupDeletionCMD* command, uint64_t reference) {
    return completion("cbGroupDeletionDone", nullptr, command, response, reference, [&] {
        WContainer<WGroup> groups;
        const int result = containerResult(status, response, groups, reference, nullptr, false);
        if (command->callback)
            command->callback(result, m_provider, command->group, reference, command->userData);
    });
}

}  // namespace W
