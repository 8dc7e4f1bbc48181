#include "EpgScheduleService.h"

#include <json/json.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>

#include "EpgRequestClient.h"
#include "EpgSQLPluginVarnholtUtil.h"
#include "TvServices.h"

namespace {

using ScheduleRecord = std::unique_ptr<ws_epg_schedule, void (*)(ws_epg_schedule*)>;

const long kMaxDescriptionBytes = 1024 * 1024;

const Container::Logger& log() {
    return t_util_log();
}

bool is(const char* method, const char* wanted) {
    return method && std::strcmp(method, wanted) == 0;
}

bool same(const char* text, const char* wanted) {
    return text && strcasecmp(text, wanted) == 0;
}

// The body as a JSON object; false when it is none.
bool parseBody(const char* body, size_t length, Json::Value& object) {
    if (!body) return false;
    Json::CharReaderBuilder builder;
    builder["stackLimit"] = 16;
    builder["failIfExtra"] = true;
    builder["rejectDupKeys"] = false;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    try {
        return reader->parse(body, body + length, &object, &errors) && object.isObject();
    } catch (const Json::Exception&) {  // nested deeper than the stack limit
        return false;
    }
}

bool oneOf(const Json::Value& value, std::initializer_list<const char*> allowed) {
    if (!value.isString()) return false;
    for (const char* text : allowed)
        if (value.asString() == text) return true;
    return false;
}

char** fieldOfKey(ws_epg_schedule* record, const std::string& key) {
    static const std::pair<const char*, char * ws_epg_schedule::*> kFields[] = {
        {"id", &ws_epg_schedule::id},
        {"name", &ws_epg_schedule::name},
        {"type", &ws_epg_schedule::status},
        {"channel_num", &ws_epg_schedule::channel_num},
        {"channel_name", &ws_epg_schedule::channel_name},
        {"antenna", &ws_epg_schedule::antenna},
        {"synopsis", &ws_epg_schedule::synopsis},
        {"start", &ws_epg_schedule::start},
        {"end", &ws_epg_schedule::end},
        {"repeat", &ws_epg_schedule::repeat},
        {"source_path", &ws_epg_schedule::source_path},
        {"storage_path", &ws_epg_schedule::storage_path},
        {"recent_record_path", &ws_epg_schedule::recent_record_path},
        {"status", &ws_epg_schedule::status}};
    for (const auto& field : kFields)
        if (key == field.first) return &(record->*field.second);
    return nullptr;
}

// The common gate of a change: the client may change the TV, and a body
// that sets or replaces a schedule holds known values the TV can carry out.
int checkBeforeChange(const char* method, const char* body) {
    if (!t_is_user_scheduling_allowed()) return 403;
    if (is(method, "POST") || is(method, "PUT")) {
        if (t_validateSchedData(body) == -1) return 400;
        if (t_validateSchedDataRecord(body) == -1) return 403;
    }
    return 0;
}

ScheduleRecord readBody(const char* body, int length) {
    return ScheduleRecord(t_prase_schedule_data(body, length), t_delete_schedule);
}

// "/ws/epg/schedules/<id>" into the caller's slot; false when it could not
// be made.
bool storeLocation(char** slot, const char* id) {
    if (!slot || !id) return true;
    const std::string location = std::string("/ws/epg/schedules/") + id;
    *slot = t_alloc_copy(location.c_str());
    return *slot != nullptr;
}

void addBoolean(QUILB_rdoc* document, const char* name, bool value) {
    QUILB_rdoc_add_boolean(document, name, value ? "true" : "false");
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool t_is_user_scheduling_allowed() {
    const std::string client = EpgRequestClient::current();
    return !client.empty() && Container::PairedClients::contains(client) &&
           !EpgRequestClient::anotherLocalUser() && EpgRequestClient::addressedToTheDevice();
}

ws_epg_schedule* t_prase_schedule_data(const char* body, int bodyLength) {
    if (!body || bodyLength < 1) return nullptr;
    Json::Value object;
    if (!parseBody(body, static_cast<size_t>(bodyLength), object)) return nullptr;
    ScheduleRecord record(static_cast<ws_epg_schedule*>(std::calloc(1, sizeof(ws_epg_schedule))),
                          t_delete_schedule);
    if (!record) return nullptr;
    // The status wins when a body names both it and the type.
    std::vector<std::string> keys;
    for (const std::string& key : object.getMemberNames())
        if (key != "status") keys.push_back(key);
    if (object.isMember("status")) keys.push_back("status");
    for (const std::string& key : keys) {
        const Json::Value& value = object[key];
        if (key == "force") {
            const std::string text = value.isBool()     ? (value.asBool() ? "true" : "false")
                                     : value.isString() ? value.asString()
                                                        : std::string();
            if (strcasecmp(text.c_str(), "true") == 0)
                record->force = 1;
            else if (strcasecmp(text.c_str(), "false") == 0)
                record->force = 0;
            else if (strcasecmp(text.c_str(), "check_overlap") == 0)
                record->force = 2;
            else
                log().error("Unknown value - \"%s\"(known):\"%s\"(unknown)", key.c_str(), text.c_str());
            continue;
        }
        char** field = fieldOfKey(record.get(), key);
        if (!field) {
            log().error("Unknown items - \"%s\":\"%s\"", key.c_str(),
                        value.isString() ? value.asString().c_str() : "");
            continue;
        }
        if (!(value.isString() || value.isNumeric() || value.isBool())) return nullptr;
        std::free(*field);
        *field = t_alloc_copy(value.asString().c_str());
    }
    return record.release();
}

int t_validateSchedData(const char* body) {
    if (!body) {
        log().trace("Data is NULL\n");
        return -1;
    }
    log().trace("validate: Data char buffer: %s\n\n", body);
    log().trace("Data STRING: %s\n\n", body);
    Json::Value object;
    if (!parseBody(body, std::strlen(body), object)) return 0;
    if (object.isMember("status") && !oneOf(object["status"], {"RECORD", "RECORDING", "NONE", "VIEW"})) {
        log().trace("Failed on status\n");
        return -1;
    }
    if (object.isMember("repeat") && !oneOf(object["repeat"], {"ONCE", "SERIES"})) {
        log().trace("Failed on repeat\n");
        return -1;
    }
    if (object.isMember("force") && !object["force"].isBool() &&
        !oneOf(object["force"], {"true", "false", "check_overlap"})) {
        log().trace("Failed on force\n");
        return -1;
    }
    log().trace("Schedule data is valid\n");
    return 0;
}

int t_validateSchedDataRecord(const char* body) {
    if (!body) return -1;
    ScheduleRecord record = readBody(body, static_cast<int>(std::strlen(body)));
    if (record && (same(record->status, "RECORD") || same(record->status, "RECORDING")) &&
        !t_checkForRecordingCapability()) {
        log().trace("Recording is not allowed\n");
        return -1;
    }
    return 0;
}

bool t_checkForRecordingCapability() {
    log().trace("Check devices record capability\n");
    return CAppUtil::FlagSupportRecordingSpec() && CPVRWrapper::GetDevTotal() >= 1 &&
           CPVRWrapper::IsExistRecDevice() && t_is_user_scheduling_allowed();
}

int t_set_manual_schedule_input(ws_epg_schedule* record, CRemindInfo* reminder) {
    if (!record || !reminder) return -1;
    const std::pair<const char*, const char*> required[] = {
        {record->status, "status is required"},   {record->channel_num, "channel_num is required"},
        {record->antenna, "antenna is required"}, {record->start, "start is required"},
        {record->end, "end is required"},         {record->repeat, "repeat is required"}};
    for (const auto& field : required) {
        if (!field.first || !*field.first) {
            log().error("%s", field.second);
            return -1;
        }
    }
    const bool recording = same(record->status, "RECORD");
    if (!recording && !same(record->status, "VIEW")) {
        log().error("Invalid status:%s", record->status);
        return -1;
    }
    int major = std::atoi(record->channel_num);
    int minor = 0;
    if (const char* dash = std::strchr(record->channel_num, '-')) minor = std::atoi(dash + 1);
    const int mode = t_get_tvmode_from_name(record->antenna);
    if (mode == -1) {
        log().error("Invalid antenna:%s", record->antenna);
        return -1;
    }
    const int digitalType = TCChannel::GetDigitalChType(mode);
    if (digitalType == -1) {
        log().error("Unconvertable TV mode :%s,%d", record->antenna, mode);
        return -1;
    }
    std::unique_ptr<TCChannel> channel(t_get_cached_channel_by_num(mode, major, minor));
    if (!channel) {
        log().error("No channel mode:%d major:%d minor:%d", mode, major, minor);
        return -1;
    }
    minor = channel->Minor();
    bool valid = false;
    const int64_t start = t_get_UNIX_from_ISO8601(record->start, &valid);
    if (!valid) {
        log().error("Invalid start time : %s", record->start);
        return -1;
    }
    const int64_t end = t_get_UNIX_from_ISO8601(record->end, &valid);
    if (!valid) {
        log().error("Invalid end time : %s", record->end);
        return -1;
    }
    // One time scale, UTC, for the checks; the reminder keeps local time.
    const int64_t now = t_get_current_UNIX_time();
    const long long s = start, e = end, n = now;
    if (end < start) {
        log().error("Invalid time. start time bigger than end time. (start:%lld > end:%lld)", s, e);
        return -1;
    }
    const bool onNow = start <= now && now <= end;
    if (onNow && recording) {
        log().error("Invalid time. recording time overlappted (start:%lld <= curr:%lld <= end:%lld)", s, n,
                    e);
        return -1;
    }
    if (!onNow && now >= end) {
        log().error("Invalid time. already passed (end:%lld <= curr:%lld)", e, n);
        return -1;
    }
    unsigned char days = 0;
    const int repeat = t_get_repeat_type(record->repeat, &days);
    if (repeat == 5) {
        log().error("Invalid repeat : %s", record->repeat);
        return -1;
    }
    const int64_t offset = t_get_time_offset();
    reminder->Initialise();
    reminder->SetCreationMethod(1);
    reminder->SetReserveType(recording ? 1 : 0);
    reminder->Set(static_cast<unsigned short>(major), static_cast<unsigned short>(minor),
                  static_cast<unsigned short>(channel->PTC()), static_cast<unsigned short>(digitalType),
                  static_cast<unsigned short>(channel->ProgramNumber()));
    reminder->SetStartTime(start + offset);
    reminder->SetDuration(end - start);
    reminder->SetRepeat(repeat, days);
    if (onNow) {
        log().error("View time is overlapped. Instant channel change (start:%lld <= curr:%lld <= end:%lld)",
                    s, n, e);
        return 2;
    }
    return 0;
}

int t_set_manual_schedule(ws_epg_schedule* record, int update, long uid) {
    if (!record) return -1;
    CReminder* manager = CReminder::GetInstance();
    if (!manager) return -1;
    CRemindInfo reminder;
    CRemindInfo duplicate;
    const int filled = t_set_manual_schedule_input(record, &reminder);
    if (filled == -1) return -1;
    log().trace("Scheduling parameter condition PASSED!!!!");
    if (filled == 2) {
        // Viewing what is on now: the TV tunes at once and nothing is stored.
        g_pAppWindow->InstantChannelChange(static_cast<unsigned short>(reminder.Major()),
                                           static_cast<unsigned short>(reminder.Minor()));
        return 2;
    }
    if (!update) {
        if (manager->ExistSameTimeRemindItem(reminder, duplicate)) {
            if (record->force == 0) {
                log().error("=== Remind Duplicated. Confliction ===");
                return 1;
            }
            manager->DeleteRemindItemByUid(duplicate.UID());
            log().debug("=== Remind Duplicated. Previous is removed (%ld) ===", duplicate.UID());
        }
        if (!manager->AddRemindItem(reminder, false)) {
            log().error("AddRemindItem Fail!");
            Container::raiseError("The TV did not store the reminder");
        }
        log().error("=== Add Remind '%s'. OK (sch_id:%ld) ===", record->status, reminder.UID());
        std::free(record->id);
        record->id = t_get_schedule_id(&reminder);
        return 0;
    }
    if (!manager->UpdateRemindItemByUid(uid, reminder, false, true)) {
        log().error("UpdateRemindItemByUid Fail!");
        Container::raiseError("The TV did not change the reminder");
    }
    log().debug("=== Update Remind '%s'. OK (sch_id:%ld) ===", record->status, uid);
    return 0;
}

int t_schedules(QUILB_rdoc* document, const char* method, const QUILB_rstr_query*, char* body, int bodyLength,
                char** locationSlot) {
    log().trace("t_schedules");
    if (!CReminder::GetInstance()) return 204;
    if (!is(method, "POST")) {
        log().warning("t_schedules does not support %s method", method ? method : "(null)");
        return 204;
    }
    const int gate = checkBeforeChange(method, body);
    if (gate) return gate;
    ScheduleRecord record = readBody(body, bodyLength);
    if (!record) {
        log().warning("schedule data parsing failed");
        return 204;
    }
    if (record->force == 2) {
        CRemindInfo reminder;
        if (t_set_manual_schedule_input(record.get(), &reminder) == -1) {
            log().warning("overlapped queried but data setting failed");
            return 204;
        }
        std::vector<CRemindInfo> overlapping;
        CReminder::GetInstance()->GetOverlappingRemindItems(reminder, overlapping);
        log().warning("getting overlapped %d", static_cast<int>(overlapping.size()));
        t_output_reminds(document, overlapping);
        return 200;
    }
    switch (t_set_manual_schedule(record.get(), 0, 0)) {
        case 1:
            log().error("EPG schedule conflict");
            return 409;
        case 0:
            return storeLocation(locationSlot, record->id) ? 201 : 204;
        case 2:
            return 200;
        default:
            log().error("Manual Remind Set Failed");
            return 204;
    }
}

int t_schedules_id(QUILB_rdoc*, const char* method, const char* scheduleId, char* body, int bodyLength) {
    log().trace("t_schedules_id");
    CReminder* manager = CReminder::GetInstance();
    if (!manager) return 404;
    if (!is(method, "PUT") && !is(method, "DELETE")) {
        log().warning("t_schedules_id does not support %s method", method ? method : "(null)");
        return 404;
    }
    TCChannel* channel = nullptr;
    std::unique_ptr<CRemindInfo> reminder(t_get_cached_schedule_by_id(scheduleId, &channel));
    std::unique_ptr<TCChannel> channelOwner(channel);
    if (!reminder) {
        log().warning("t_schedules_id found no %s", scheduleId ? scheduleId : "(null)");
        return 404;
    }
    const int gate = checkBeforeChange(method, body);
    if (gate) return gate;
    if (is(method, "PUT")) {
        ScheduleRecord record = readBody(body, bodyLength);
        if (!record) return 404;
        const int result = t_set_manual_schedule(record.get(), 1, reminder->UID());
        if (result == 0 || result == 2) return 200;
        log().error("Manual Remind Set Failed");
        return 404;
    }
    if (manager->DeleteRemindItemByUid(reminder->UID())) return 200;
    log().error("DeleteRemindItemByUid failed (uid:%d)", static_cast<int>(reminder->UID()));
    return 404;
}

int t_programs_id_schedule(QUILB_rdoc* document, const char* method, const char* programId, char* body,
                           int bodyLength, char** locationSlot) {
    log().trace("t_programs_id_schedule");
    CReminder* manager = CReminder::GetInstance();
    if (!manager) return 404;
    if (!is(method, "PUT") && !is(method, "POST") && !is(method, "DELETE")) {
        log().warning("t_programs_id_schedule does not support %s method", method ? method : "(null)");
        return 404;
    }
    TCChannel* channel = nullptr;
    std::unique_ptr<TCProgram> programme(t_get_cached_program_by_id(programId, &channel));
    std::unique_ptr<TCChannel> channelOwner(channel);
    if (!programme) {
        log().warning("t_programs_id found no %s", programId ? programId : "(null)");
        return 404;
    }
    const int gate = checkBeforeChange(method, body);
    if (gate) return gate;
    ScheduleRecord record = readBody(body, bodyLength);
    const bool remove = is(method, "DELETE");
    if (!remove && (!record || !record->status)) {
        log().error("=== No 'status(type)' parmeter ===");
        return 404;
    }
    CRemindInfo reminder;
    CRemindInfo duplicate;
    if (remove || same(record->status, "NONE")) {
        const bool done = manager->FindRemindItemFromProgram(*programme, reminder) &&
                          manager->UserDeleteRemindItemByUid(reminder.UID());
        log().debug(done ? "=== Remind Set 'NONE'. OK ===" : "=== Remind Set 'NONE'. Ignored ===");
        return 200;
    }
    const bool recording = same(record->status, "RECORD");
    if (!recording && !same(record->status, "VIEW")) {
        log().error("=== 'status(type)' must be 'NONE' or 'RECORD' or 'VIEW'. Input was '%s' ===",
                    record->status);
        return 404;
    }
    const long long start = programme->StartTime(), end = programme->EndTime();
    const long long now = t_get_current_UNIX_time();
    if (end < start) {
        log().warning("Invalid time. start time bigger than end time. (start:%lld > end:%lld)", start, end);
        return 404;
    }
    if (start <= now && now <= end) {
        if (recording) {
            log().warning("Invalid time. recording time overlappted (start:%lld <= curr:%lld <= end:%lld)",
                          start, now, end);
            return 404;
        }
        log().debug("View time is overlapped. Instant channel change (start:%lld <= curr:%lld <= end:%lld)",
                    start, now, end);
        g_pAppWindow->InstantChannelChange(static_cast<unsigned short>(programme->Major()),
                                           static_cast<unsigned short>(programme->Minor()));
        return 200;
    }
    if (now >= end) {
        log().warning("Invalid time. already passed (end:%lld <= curr:%lld)", end, now);
        return 404;
    }
    reminder.Initialise();
    const bool series = same(record->repeat, "SERIES");
    if (recording) {
        if (series)
            reminder.Set(*programme, 9);
        else
            reminder.SetRecording(*programme);
    } else {
        if (series) log().warning("Timer Viewing does not support series scheduling");
        reminder.SetTimerViewing(*programme);
    }
    if (record->force == 2) {
        std::vector<CRemindInfo> overlapping;
        manager->GetOverlappingRemindItems(reminder, overlapping);
        log().warning("getting overlapped %d", static_cast<int>(overlapping.size()));
        t_output_reminds(document, overlapping);
        return 200;
    }
    if (manager->ExistSameTimeRemindItem(reminder, duplicate)) {
        if (record->force == 0) {
            log().error("=== Remind Duplicated. Confliction ===");
            return 409;
        }
        manager->DeleteRemindItemByUid(duplicate.UID());
        log().debug("=== Remind Duplicated. Previous is removed (%ld) ===", duplicate.UID());
    }
    if (!manager->AddRemindItem(reminder, false)) {
        log().debug("=== Remind Set '%s'. FAIL!! (pid:%d sch_id:%ld) ===", record->status,
                    programme->EventId(), reminder.UID());
        Container::raiseError("The TV did not store the reminder");
    }
    log().debug("=== Remind Set '%s'. OK (pid:%d sch_id:%ld) ===", record->status, programme->EventId(),
                reminder.UID());
    std::free(record->id);
    record->id = t_get_schedule_id(&reminder);
    return storeLocation(locationSlot, record->id) ? 201 : 404;
}

int t_recordingAvailable(QUILB_rdoc* document, const char*) {
    log().trace("t_recordingAvailable");
    bool available = CAppUtil::FlagSupportRecordingSpec();
    if (!available) log().debug("=== CAppUtil::FlagSupportRecordingSpec() == false ===");
    if (CPVRWrapper::GetDevTotal() < 1) {
        available = false;
        log().debug("=== CPVRWrapper::GetDevTotal() < 1 ===");
    } else if (!CPVRWrapper::IsExistRecDevice()) {
        available = false;
        log().debug("=== CPVRWrapper::IsExistRecDevice() is false. maybe unformatted device ===");
    }
    addBoolean(document, "recordingAvailable", available);
    return 200;
}

int t_recordingSpec(QUILB_rdoc* document, const char*) {
    log().trace("t_recordingSpec");
    addBoolean(document, "function", CAppUtil::FlagSupportRecordingSpec());
    addBoolean(document, "medium", CPVRWrapper::GetDevTotal() >= 1);
    addBoolean(document, "formatted", CPVRWrapper::IsExistRecDevice());
    addBoolean(document, "user_allow", t_is_user_scheduling_allowed());
    return 200;
}

int t_antennas(QUILB_rdoc* document, const char* method) {
    log().trace("t_antennas");
    if (!is(method, "GET")) {
        log().warning("t_antennas does not support %s method", method ? method : "(null)");
        return 404;
    }
    QUILB_rdoc_node* items = QUILB_rdoc_create_list(document);
    if (!items || QUILB_rdoc_add_object(document, "items", items) != 0) return 404;
    int listed = 0;
    for (int row = 0; row < t_tvmode_table_size; ++row) {
        TCObjectSortedList* keys = t_get_cached_channel_key_list(t_tvmode_table[row].mode, nullptr);
        if (!keys) continue;
        QUILB_rdoc_add_UTF8(items, nullptr, t_tvmode_table[row].name);
        ++listed;
        t_dispose_list(keys);
    }
    if (listed > 0) {
        log().trace("Total number of antennas: %d\n", listed);
        QUILB_rdoc_add_integer(document, "items_total", listed);
    }
    return 200;
}

int t_recordStop(QUILB_rdoc*, const char* method, const QUILB_rstr_query* query, int bodyLength) {
    log().trace("t_recordStop");
    if (!is(method, "POST")) {
        log().warning("t_recordStop does not support %s method", method ? method : "(null)");
        return 404;
    }
    if (!t_is_user_scheduling_allowed()) return 403;
    // Stopping every recording is what a request that names nothing asks
    // for. A selector this route does not know, one without a value, or a
    // body (a form body is not read here) would read as naming nothing and
    // stop them all: such a request is refused instead.
    if (bodyLength > 0) {
        log().warning("t_recordStop: the recordings are named in the query, not in a body");
        return 400;
    }
    static const char* const kSelectors[] = {"channel_id", "program_id", "schedule_id"};
    for (int i = 0; query && i < query->count; ++i) {
        const char* name = query->names[i];
        const char* value = query->values[i];
        const bool known =
            name && std::any_of(std::begin(kSelectors), std::end(kSelectors),
                                [&](const char* selector) { return std::strcmp(name, selector) == 0; });
        if (!known || !value || !*value) {
            log().warning("t_recordStop: the parameter \"%s\" names no recording", name ? name : "");
            return 400;
        }
    }
    std::unique_ptr<TCChannel> given;
    bool named = false;
    for (int i = 0; query && i < query->count && !given; ++i) {
        const char* name = query->names[i];
        const char* value = query->values[i];
        TCChannel* channel = nullptr;
        named = true;
        if (std::strcmp(name, "channel_id") == 0)
            channel = t_get_cached_channel_by_id(value);
        else if (std::strcmp(name, "program_id") == 0)
            delete t_get_cached_program_by_id(value, &channel);
        else
            delete t_get_cached_schedule_by_id(value, &channel);
        given.reset(channel);
    }
    if (!given && named) {
        // A recording was named but none matched: stopping every recording
        // instead would undo what the client did not ask for.
        log().warning("t_recordStop: the named channel, programme or schedule does not exist");
        return 404;
    }
    if (!given)
        log().warning("Channel is not specified. StopRecording applies all channel");
    else
        log().warning("Channel is specified. Major:%d", given->Major());
    const int count = CPVRWrapper::GetCurrentRecordingCount();
    log().debug("recourding count is %d", count);
    int stopped = 0;
    // Stopping one recording renumbers those after it: walk from the last.
    for (int i = count; i >= 1; --i) {
        TCChannel recording;
        if (!CPVRWrapper::GetRecordingChannel(recording, i)) continue;
        if (!given || (recording.TvMode() == given->TvMode() && recording.Major() == given->Major() &&
                       recording.Minor() == given->Minor())) {
            const bool done = CPVRWrapper::StopRecording(recording, true);
            log().warning("%d) CPVRWrapper::StopRecording called. ret=%s", i, done ? "true" : "false");
            if (done) ++stopped;
        } else {
            log().warning("%d) Recording channel is not matched. (%d-%d-%d != %d-%d-%d)", i, given->TvMode(),
                          given->Major(), given->Minor(), recording.TvMode(), recording.Major(),
                          recording.Minor());
        }
    }
    if (stopped == 0) log().error("No recording is stopped.");
    return 200;
}

int t_UPnP_Info(QUILB_rdoc* document, const char* method) {
    log().trace("t_UPnP_Info");
    if (!is(method, "GET")) {
        log().warning("t_UPnP_Info does not support %s method", method ? method : "(null)");
        return 404;
    }
    char* root = nullptr;
    const int found = UPnP_CD_GetWebRootPath(&root);
    std::unique_ptr<char, void (*)(void*)> rootOwner(root, std::free);
    if (!root) {
        log().warning("UPnP_CD_GetWebRootPath failed! (ret:%d)", found);
        return 404;
    }
    log().debug("UPnP Root is %s", root);
    const std::string path = std::string(root) + "/rcr/RemoteControlReceiver.xml";
    log().debug("UUID path is %s\n", path.c_str());
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "r"), std::fclose);
    if (!file) {
        log().error("UUID file cannot be opened");
        return 404;
    }
    std::fseek(file.get(), 0, SEEK_END);
    const long size = std::ftell(file.get());
    std::fseek(file.get(), 0, SEEK_SET);
    if (size < 1 || size > kMaxDescriptionBytes) {
        log().warning("UUID file size is %d", static_cast<int>(size));
        return 404;
    }
    std::vector<char> text(static_cast<size_t>(size) + 1);
    const size_t read = std::fread(text.data(), 1, static_cast<size_t>(size), file.get());
    if (read == 0) {
        log().error("UUID file read failed!");
        return 404;
    }
    text[read] = '\0';
    t_UPnP_Info_parse_and_output(document, text.data());
    return 200;
}

int t_UPnP_Info_parse_and_output(QUILB_rdoc* document, char* text) {
    static const std::pair<const char*, const char*> kTable[] = {{"<friendlyName>", "friendlyName"},
                                                                 {"<manufacturer>", "manufacturer"},
                                                                 {"<manufacturerURL>", "manufacturerURL"},
                                                                 {"<modelDescription>", "modelDescription"},
                                                                 {"<modelName>", "modelName"},
                                                                 {"<modelNumber>", "modelNumber"},
                                                                 {"<modelURL>", "modelURL"},
                                                                 {"<serialNumber>", "serialNumber"},
                                                                 {"<UDN>uuid:", "uuid"},
                                                                 {"<zun:deviceID>", "zun_deviceID"},
                                                                 {"<zun:ProductCap>", "zun_ProductCap"}};
    const char* values[sizeof kTable / sizeof kTable[0]] = {};
    size_t search = 0;
    for (size_t row = 0; row < sizeof kTable / sizeof kTable[0]; ++row) {
        char* tag = std::strstr(text + search, kTable[row].first);
        if (!tag) {
            log().warning("Cannot find entry %s in the UUID xml file", kTable[row].first);
            continue;
        }
        const size_t start = static_cast<size_t>(tag - text) + std::strlen(kTable[row].first);
        size_t r = start, w = start;
        while (text[r] && text[r] != '<') {
            if (text[r] != '\\') {
                text[w++] = text[r++];
                continue;
            }
            // JSON writes a code point as backslash, u and four hex digits.
            const size_t escape = text[r + 1] == 'u' ? r + 1 : r;
            const char next = text[escape + 1];
            if (!next) break;
            if (escape == r && hexDigit(next) < 0) {
                text[w++] = next;
                r += 2;
                continue;
            }
            int digits = 0;
            unsigned cp = 0;
            while (digits < 4 && text[escape + 1 + digits] && hexDigit(text[escape + 1 + digits]) >= 0)
                cp = cp * 16 + static_cast<unsigned>(hexDigit(text[escape + 1 + digits++]));
            if (digits < 4) {
                bool cut = false;
                for (size_t k = r + 1; k <= escape + 4 && !cut; ++k) cut = !text[k];
                if (cut) break;
                log().warning("Warning. Invalid JSON string '\\' mark (%c%c%c%c)", text[r + 1], text[r + 2],
                              text[r + 3], text[r + 4]);
                r += 2;
                continue;
            }
            log().debug("HEX %04X\n", cp);
            if (cp < 0x80) {
                text[w++] = static_cast<char>(cp);
            } else if (cp < 0x800) {
                text[w++] = static_cast<char>(0xC0 | cp >> 6);
                text[w++] = static_cast<char>(0x80 | (cp & 0x3F));
            } else if (cp < 0xD800 || cp > 0xDFFF) {
                text[w++] = static_cast<char>(0xE0 | cp >> 12);
                text[w++] = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
                text[w++] = static_cast<char>(0x80 | (cp & 0x3F));
            }
            r = escape + 5;
        }
        const bool atTag = text[r] == '<';
        text[w] = '\0';
        values[row] = text + start;
        search = atTag ? r + 1 : r;
    }
    for (size_t row = 0; row < sizeof kTable / sizeof kTable[0]; ++row) {
        if (!values[row]) continue;
        QUILB_rdoc_add_UTF8(document, kTable[row].second, values[row]);
        log().debug("UPnP Info \"%s\":\"%s\"", kTable[row].second, values[row]);
    }
    return 0;
}
