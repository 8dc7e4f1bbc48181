#ifndef VARNHOLT_EPGGUIDECACHE_H
#define VARNHOLT_EPGGUIDECACHE_H

#include <cstdint>

#include "CReminder.h"
#include "QuilbDocument.h"
#include "SortedLists.h"
#include "TCChannel.h"
#include "TCProgram.h"

// The guide plug-in's access to the TV's guide cache and reminder manager,
// and the flat records through which TV data becomes web-service output.
// Texts follow the utility unit's convention (owned, released with free).

// A reminder or recording with its channel, or a request body's schedule.
struct ws_epg_schedule {
    char* id;
    char* name;
    char* status;
    char* channel_num;
    char* channel_name;
    char* antenna;
    char* synopsis;
    char* start;
    char* end;
    char* repeat;
    char* source_path;
    char* storage_path;
    char* recent_record_path;
    char* method;
    char* program_id;
    int32_t force;  // 0 false, 1 true, 2 check_overlap
};

ws_epg_schedule* t_create_schedule(const CRemindInfo* reminder, const TCChannel* channel);
void t_delete_schedule(ws_epg_schedule* record);
// Writes the record's sixteen members into node; -1 when either is null.
int t_output_schedule(QUILB_rdoc_node* node, const ws_epg_schedule* record);
// Adds "items", a list of the reminders whose channel still exists.
void t_output_reminds(QUILB_rdoc* document, const std::vector<CRemindInfo>& reminders);

// Empties and deletes a TV list and every object in it; accepts null.
void t_dispose_list(TCSortedListBase* list);

// Each result is a new object (or list) the caller owns; null when none.
TCObjectSortedList* t_get_cached_channel_key_list(int mode, int* count);
// Minor 0 matches any minor.
TCChannel* t_get_cached_channel_by_num(int mode, int major, int minor);
TCChannel* t_get_cached_channel_by_id(const char* channelId);
// start <= 0: from 0; end <= 0: no end; end before start: four hours.
CCSortedList* t_get_cached_program_list(const TCChannel* channel, int64_t start, int64_t end);
// The programme, and its channel in *channel (replacing and deleting what
// *channel held): a walk over every channel's programmes.
TCProgram* t_get_cached_program_by_id(const char* programId, TCChannel** channel);
// The programme of that identifier among the channel's own.
TCProgram* t_get_cached_program_of_channel(const TCChannel* channel, const char* programId);
// channel may be null.
CRemindInfo* t_get_cached_schedule_by_id(const char* scheduleId, TCChannel** channel);

#endif
