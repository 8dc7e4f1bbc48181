#include "EpgGuideCache.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "EpgSQLPluginVarnholtUtil.h"
#include "TvServices.h"

namespace {

const char* const kChannelFailed =
    "======= g_pAppTV->ExistChannel( pKey,  pChannel ) or pChannel->FlagDigital() Failed! ============";

// A digital channel filled from a key, or null (the failure logged).
TCChannel* channelOfKey(const TCChannelKey* key) {
    if (!key) return nullptr;
    TCChannel* channel = new TCChannel;
    TCChannelKey copy(*key);
    if (!g_pAppTV->ExistChannel(copy, channel, 0) || !channel->FlagDigital()) {
        t_util_log().error("%s", kChannelFailed);
        delete channel;
        return nullptr;
    }
    return channel;
}

// Walks the channels of every TV mode (of one mode when mode >= 0) until
// match takes one; the channel found, or null.
template <class Match>
TCChannel* findChannel(int mode, Match match) {
    for (int row = 0; row < t_tvmode_table_size; ++row) {
        if (mode >= 0 && t_tvmode_table[row].mode != mode) continue;
        TCObjectSortedList* keys = t_get_cached_channel_key_list(t_tvmode_table[row].mode, nullptr);
        if (!keys) continue;
        bool more = true;
        while (more) {
            TCChannel* channel = channelOfKey(static_cast<TCChannelKey*>(keys->Data()));
            if (channel && match(*channel)) {
                t_dispose_list(keys);
                return channel;
            }
            delete channel;
            more = keys->Seek(1, 1) && keys->Data();
        }
        t_dispose_list(keys);
    }
    return nullptr;
}

bool sameText(char* made, const char* wanted) {
    const bool same = made && wanted && std::strcmp(made, wanted) == 0;
    std::free(made);
    return same;
}

// The TV mode that a channel identifier names ("cid-%03d-..."), or -1: only
// channels of that mode can have the identifier.
int modeOfChannelId(const char* channelId) {
    if (std::strncmp(channelId, "cid-", 4) != 0) return -1;
    const char* digits = channelId + 4;
    int mode = 0;
    const char* end = digits;
    for (; *end >= '0' && *end <= '9' && end - digits < 9; ++end) mode = mode * 10 + (*end - '0');
    return end > digits && *end == '-' ? mode : -1;
}

}  // namespace

void t_dispose_list(TCSortedListBase* list) {
    if (!list) return;
    while (list->Seek(0, 0)) {
        delete list->Data();
        list->Delete();
    }
    list->Destroy();
    delete list;
}

ws_epg_schedule* t_create_schedule(const CRemindInfo* reminder, const TCChannel* channel) {
    if (!reminder || !channel) return nullptr;
    ws_epg_schedule* record = static_cast<ws_epg_schedule*>(std::calloc(1, sizeof(ws_epg_schedule)));
    if (!record) return nullptr;
    const int64_t start = reminder->StartTime() - t_get_time_offset();
    record->id = t_get_schedule_id(reminder);
    record->name = t_get_schedule_name(reminder);
    record->status = t_get_schedule_status_str(reminder->ReserveType());
    record->channel_num = t_get_channel_num(channel);
    record->channel_name = t_get_channel_name(channel);
    record->antenna = t_get_name_from_tvmode(channel->TvMode());
    record->synopsis = t_get_schedule_synopsis(reminder);
    record->start = t_get_ISO8601_from_UNIX(start);
    record->end = t_get_ISO8601_from_UNIX(start + reminder->Duration());
    record->repeat = t_get_schedule_repeat(reminder);
    record->source_path = t_get_channel_path(channel);
    record->storage_path = t_get_schedule_storage_path(reminder);
    record->recent_record_path = t_get_schedule_recent_path(reminder);
    record->method = t_get_schedule_method(reminder);
    record->program_id = t_get_schedule_program_id(channel, reminder);
    return record;
}

void t_delete_schedule(ws_epg_schedule* record) {
    if (!record) return;
    char* texts[] = {record->id,
                     record->name,
                     record->status,
                     record->channel_num,
                     record->channel_name,
                     record->antenna,
                     record->synopsis,
                     record->start,
                     record->end,
                     record->repeat,
                     record->source_path,
                     record->storage_path,
                     record->recent_record_path,
                     record->method,
                     record->program_id};
    for (char* text : texts) std::free(text);
    std::free(record);
}

int t_output_schedule(QUILB_rdoc_node* node, const ws_epg_schedule* record) {
    if (!node || !record) return -1;
    const std::pair<const char*, const char*> members[] = {{"id", record->id},
                                                           {"name", record->name},
                                                           {"type", record->status},
                                                           {"status", record->status},
                                                           {"channel_num", record->channel_num},
                                                           {"channel_name", record->channel_name},
                                                           {"antenna", record->antenna},
                                                           {"synopsis", record->synopsis},
                                                           {"start", record->start},
                                                           {"end", record->end},
                                                           {"repeat", record->repeat},
                                                           {"source_path", record->source_path},
                                                           {"storage_path", record->storage_path},
                                                           {"recent_record_path", record->recent_record_path},
                                                           {"method", record->method},
                                                           {"program_id", record->program_id}};
    for (const auto& member : members) QUILB_rdoc_add_UTF8(node, member.first, member.second);
    return 0;
}

void t_output_reminds(QUILB_rdoc* document, const std::vector<CRemindInfo>& reminders) {
    QUILB_rdoc_node* items = QUILB_rdoc_create_list(document);
    if (!items || QUILB_rdoc_add_object(document, "items", items) != 0) return;
    for (const CRemindInfo& reminder : reminders) {
        std::unique_ptr<TCChannel> channel(t_get_cached_channel_by_num(
            TCChannel::GetTVMode(reminder.ChannelType()), reminder.Major(), reminder.Minor()));
        if (!channel) {
            t_util_log().warning("No channel exists %d %d %d", reminder.ChannelType(), reminder.Major(),
                                 reminder.Minor());
            continue;
        }
        ws_epg_schedule* record = t_create_schedule(&reminder, channel.get());
        QUILB_rdoc_node* item = record ? QUILB_rdoc_create_object(document) : nullptr;
        if (!item) {
            t_delete_schedule(record);
            return;
        }
        QUILB_rdoc_add_object(items, nullptr, item);
        t_output_schedule(item, record);
        t_delete_schedule(record);
    }
}

TCObjectSortedList* t_get_cached_channel_key_list(int mode, int* count) {
    TCChannel selection;
    selection.MarkBit();
    selection.SetHideGuide(false);
    selection.SetHidden(false);
    selection.SetType(t_get_srctype_from_tvmode(mode));
    TCObjectSortedList* keys = new TCObjectSortedList;
    keys->Create(0);
    int found = 0;
    g_pAppTV->QueryChannelKeys(selection, found, TCChannelKey(0), keys, 1);
    if (found == 0 || !keys->Seek(0, 0) || !keys->Data()) {
        t_dispose_list(keys);
        return nullptr;
    }
    if (count) *count = found;
    return keys;
}

TCChannel* t_get_cached_channel_by_num(int mode, int major, int minor) {
    TCObjectSortedList* keys = t_get_cached_channel_key_list(mode, nullptr);
    if (!keys) {
        t_util_log().error("======= No Cached channel or Channel Scan Failed!! ============");
        return nullptr;
    }
    t_dispose_list(keys);
    return findChannel(mode, [major, minor](const TCChannel& channel) {
        return channel.Major() == major && (minor == 0 || channel.Minor() == minor);
    });
}

TCChannel* t_get_cached_channel_by_id(const char* channelId) {
    if (!channelId) return nullptr;
    const int mode = modeOfChannelId(channelId);
    if (mode < 0) return nullptr;
    return findChannel(mode, [channelId](const TCChannel& channel) {
        return sameText(t_get_channel_id(channel.TvMode(), channel.Major(), channel.Minor()), channelId);
    });
}

CCSortedList* t_get_cached_program_list(const TCChannel* channel, int64_t start, int64_t end) {
    if (!channel) return nullptr;
    if (start <= 0) start = 0;
    if (end <= 0)
        end = 4294967295LL;
    else if (end < start)
        end = start + 14400;
    CCSortedList* programmes = new CCSortedList;
    programmes->Create();
    if (!g_pAppTV->QueryPrograms(*channel, static_cast<uint32_t>(start), static_cast<uint32_t>(end - start),
                                 programmes)) {
        t_dispose_list(programmes);
        return nullptr;
    }
    return programmes;
}

TCProgram* t_get_cached_program_of_channel(const TCChannel* channel, const char* programId) {
    if (!channel || !programId) return nullptr;
    CCSortedList* programmes = t_get_cached_program_list(channel, 0, 0);
    if (!programmes) return nullptr;
    TCProgram* found = nullptr;
    for (bool more = programmes->Seek(0, 0); more && !found; more = programmes->Seek(1, 1)) {
        const TCProgram* programme = static_cast<const TCProgram*>(programmes->Data());
        if (sameText(t_get_program_id(channel, programme), programId)) found = new TCProgram(*programme);
    }
    t_dispose_list(programmes);
    return found;
}

TCProgram* t_get_cached_program_by_id(const char* programId, TCChannel** channelOut) {
    if (!programId || !channelOut) return nullptr;
    TCProgram* found = nullptr;
    TCChannel* channel = findChannel(-1, [&](const TCChannel& candidate) {
        found = t_get_cached_program_of_channel(&candidate, programId);
        return found != nullptr;
    });
    if (!channel) return nullptr;
    delete *channelOut;
    *channelOut = channel;
    return found;
}

CRemindInfo* t_get_cached_schedule_by_id(const char* scheduleId, TCChannel** channelOut) {
    CReminder* manager = CReminder::GetInstance();
    if (!manager || !scheduleId || std::strncmp(scheduleId, "sch_id_", 7) != 0) return nullptr;
    const long uid = std::atoi(scheduleId + 7);
    CRemindInfo* reminder = new CRemindInfo;
    if (!manager->GetRemindItemByUid(uid, *reminder)) {
        t_util_log().warning("GetRemindItemByUid fail (uid:%d)", static_cast<int>(uid));
        delete reminder;
        return nullptr;
    }
    if (channelOut) {
        TCChannel* channel = t_get_cached_channel_by_num(TCChannel::GetTVMode(reminder->ChannelType()),
                                                         reminder->Major(), reminder->Minor());
        if (!channel) {
            t_util_log().warning("No channel exists %d %d %d", reminder->ChannelType(), reminder->Major(),
                                 reminder->Minor());
            delete reminder;
            return nullptr;
        }
        delete *channelOut;
        *channelOut = channel;
    }
    return reminder;
}
