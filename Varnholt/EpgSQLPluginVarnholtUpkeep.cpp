// Upkeep of the guide database: the schedule columns follow the TV's
// reminders, the table is rebuilt when the guide cache changed or grew
// old, and a full database makes room by dropping far-off programmes.
//
// Requests read the table under the guide's read lock, in parallel. What
// writes it stays off their way: the schedule synchronisation writes only
// when the TV's reminders differ from those it applied last or the table
// was rebuilt since (the table's generation), and the walk over the whole
// guide cache that finds a changed guide runs at each upkeep and otherwise
// at most once per kGuideCheckPeriod, on one request while the others go on.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "CReminder.h"
#include "ClientSqlGate.h"
#include "EpgGuideCache.h"
#include "EpgSQLPluginVarnholt.h"
#include "EpgSQLPluginVarnholtUtil.h"
#include "GuideDbLock.h"
#include "TvServices.h"

namespace {

// Where a rebuild builds the new guide (only one runs at a time).
const char* const kBuildDatabaseName = "file:/epgsqlplugin-guide-build?vfs=memdb";

Container::Mutex& rebuildLock() {
    static Container::Mutex mutex;
    return mutex;
}

// Channel counts and programme totals of each TV mode at the last change.
struct ChangeMemory {
    std::mutex mutex;
    int channels[32] = {};
    int programmes[32] = {};
};

ChangeMemory& changeMemory() {
    static ChangeMemory memory;
    return memory;
}

std::string owned(char* text) {
    std::string value = text ? text : "";
    std::free(text);
    return value;
}

const int64_t kMinimumAge = 600;

// How long a change of the TV's guide may go unseen between upkeeps.
const std::chrono::seconds kGuideCheckPeriod(10);

// How long a request waits for another one's write of the schedule columns.
const std::chrono::seconds kSyncWait(30);

int64_t steadyMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// What the last synchronisation applied: the reminders it read and the
// table generation it left. One that stopped at a reminder whose channel is
// missing holds until it is tried again, a check period later.
struct SyncMemory {
    std::mutex mutex;
    // Set, under mutex, by the one request that writes the schedule columns;
    // the others wait on writingEnded for that write, never queued as
    // writers behind each other's answers.
    bool writing = false;
    std::condition_variable writingEnded;
    bool applied = false;
    std::string reminders;
    uint64_t generation = 0;
    int64_t retryAt = INT64_MAX;

    bool current(const std::string& seen) {
        std::lock_guard<std::mutex> guard(mutex);
        return applied && reminders == seen && generation == epgTableGeneration() &&
               steadyMilliseconds() < retryAt;
    }
};

SyncMemory& syncMemory() {
    static SyncMemory memory;
    return memory;
}

void appendNumber(std::string& out, long long value) {
    out += std::to_string(value);
    out += ',';
}

// Everything of the reminders that the synchronisation writes from.
std::string reminderFingerprint(bool haveManager, const std::vector<CRemindInfo>& reminders) {
    std::string out = haveManager ? "R" : "-";
    for (const CRemindInfo& r : reminders) {
        for (const long long value :
             {static_cast<long long>(r.UID()), r.StartTime(), r.Duration(),
              static_cast<long long>(r.ReserveType()), static_cast<long long>(r.CreationMethod()),
              static_cast<long long>(r.RepeatType()), static_cast<long long>(r.ManualRepeat()),
              static_cast<long long>(r.EventId()), static_cast<long long>(r.ChannelType()),
              static_cast<long long>(r.Major()), static_cast<long long>(r.Minor()),
              static_cast<long long>(r.PTC()), static_cast<long long>(r.ProgramNumber())})
            appendNumber(out, value);
        for (const std::u16string* text : {&r.GetTitle(), &r.Synopsis()}) {
            appendNumber(out, static_cast<long long>(text->size()));
            for (const char16_t unit : *text) {
                out += static_cast<char>(unit >> 8);
                out += static_cast<char>(unit & 0xFF);
            }
        }
        out += ';';
    }
    return out;
}

// The TV's reminders that the schedule columns show, with their fingerprint.
struct ReminderList {
    CReminder* manager = CReminder::GetInstance();
    std::vector<CRemindInfo> items;
    std::string fingerprint;

    ReminderList() {
        if (manager) {
            int count = 0;
            manager->GetRemindItemByType(count, items, 2);
        }
        fingerprint = reminderFingerprint(manager != nullptr, items);
    }
};

std::mutex& guideCheckMutex() {
    static std::mutex mutex;
    return mutex;
}

// Steady-clock milliseconds from which the next check on a request is due.
std::atomic<int64_t> guideCheckDue{0};

}  // namespace

uint64_t epgTableGeneration() {
    return GuideDbLock::instance().generation();
}

void EpgSQLPluginVarnholt::syncSchedules(Connection* connection, std::optional<GuideDbLock::Reader>& reader) {
    SyncMemory& memory = syncMemory();
    reader.emplace();
    if (memory.current(ReminderList().fingerprint)) return;
    reader.reset();
    {
        std::unique_lock<std::mutex> lock(memory.mutex);
        if (!memory.writingEnded.wait_for(lock, kSyncWait, [&memory] { return !memory.writing; }))
            Container::raiseError("guide schedules busy for 30 s");
        memory.writing = true;
    }
    struct WritingTurn {
        SyncMemory& memory;
        ~WritingTurn() {
            {
                std::lock_guard<std::mutex> guard(memory.mutex);
                memory.writing = false;
            }
            memory.writingEnded.notify_all();
        }
    } turn{memory};
    // Another request may have written them meanwhile: then this one reads
    // beside the others.
    reader.emplace();
    if (memory.current(ReminderList().fingerprint)) return;
    reader.reset();
    GuideDbLock::Writer writer;
    // Read again under the write lock, so that what is written is never an
    // older list than one another request wrote meanwhile.
    const ReminderList reminders;
    const bool stale = !memory.current(reminders.fingerprint);
    bool whole = true;
    if (stale) {
        writer.changing();
        m_removeDBSchedData(connection);
        whole = m_applyReminders(reminders.manager, reminders.items, connection) == 0;
    }
    // The answer reads the table as it stands under this write lock: no
    // writer comes between. The generation it reads in is the one this
    // synchronisation left.
    reader.emplace(writer);
    if (!stale) return;
    std::lock_guard<std::mutex> guard(memory.mutex);
    memory.applied = true;
    memory.reminders = reminders.fingerprint;
    memory.generation = epgTableGeneration();
    memory.retryAt =
        whole ? INT64_MAX
              : steadyMilliseconds() +
                    std::chrono::duration_cast<std::chrono::milliseconds>(kGuideCheckPeriod).count();
}

void EpgSQLPluginVarnholt::refreshGuideWhenDue() {
    if (steadyMilliseconds() < guideCheckDue.load()) return;
    std::unique_lock<std::mutex> checking(guideCheckMutex(), std::try_to_lock);
    // One request walks the guide; the others answer from the table as it is.
    if (!checking.owns_lock() || steadyMilliseconds() < guideCheckDue.load()) return;
    m_checkAndRebuild();
}

void EpgSQLPluginVarnholt::refreshGuide() {
    std::lock_guard<std::mutex> checking(guideCheckMutex());
    m_checkAndRebuild();
}

void EpgSQLPluginVarnholt::m_checkAndRebuild() {
    guideCheckDue = steadyMilliseconds() +
                    std::chrono::duration_cast<std::chrono::milliseconds>(kGuideCheckPeriod).count();
    if (checkDB_UpdateNeeded()) rebuildDB(true);
}

int EpgSQLPluginVarnholt::m_removeDBSchedData(Connection* connection) {
    // Collected first: rows must not change under an open SELECT.
    std::vector<std::pair<std::string, std::string>> schedules;
    {
        EpgStatement found(connection, "SELECT ScheduleId, ProgramName FROM myView WHERE NOT ScheduleId='';");
        while (found.next()) {
            const char* id = epgColumnText(found.handle(), 0);
            const char* name = epgColumnText(found.handle(), 1);
            schedules.push_back({id ? id : "", name ? name : ""});
        }
    }
    for (const auto& schedule : schedules) {
        epgLog().trace("A schedule has been found:%s, %s\n", schedule.first.c_str(), schedule.second.c_str());
        const char* sql = schedule.second == "scheduled_event"
                              ? "DELETE FROM myView WHERE ScheduleId=? AND NOT ScheduleId='';"
                              : "UPDATE myView SET ScheduleId=NULL, ScheduleType=NULL, Repeat=NULL WHERE "
                                "ScheduleId=? AND NOT "
                                "ScheduleId='';";
        EpgStatement change(connection, sql, {schedule.first});
        change.run();
    }
    return 0;
}

int EpgSQLPluginVarnholt::m_updateDBSchedData(Connection* connection) {
    epgLog().trace("Getting remind items\n");
    CReminder* manager = CReminder::GetInstance();
    std::vector<CRemindInfo> reminders;
    if (manager) {
        int count = 0;
        manager->GetRemindItemByType(count, reminders, 2);
    }
    return m_applyReminders(manager, reminders, connection);
}

int EpgSQLPluginVarnholt::m_applyReminders(CReminder* manager, const std::vector<CRemindInfo>& reminders,
                                           Connection* connection) {
    if (!manager) return 0;
    TCProgram details;
    int cutTexts = 0;
    const auto keptText = [&cutTexts](const char* text) {
        std::string kept = text ? text : "";
        if (epgKeepGuideText(kept)) ++cutTexts;
        return kept;
    };
    for (size_t i = 0; i < reminders.size(); ++i) {
        epgLog().trace("Getting remind item: %d\n", static_cast<int>(i));
        const CRemindInfo reminder = reminders[i];
        std::unique_ptr<TCChannel> channel(t_get_cached_channel_by_num(
            TCChannel::GetTVMode(reminder.ChannelType()), reminder.Major(), reminder.Minor()));
        reminder.CopyDetailsInto(details);
        if (!channel) {
            epgLog().error("ERROR! get remind item failed!\n");
            epgLogCutGuideTexts(cutTexts);
            return -1;
        }
        std::string channelId, number, name, antenna, scrambled, serviceType;
        if (ws_epg_channel_source* source = t_create_channel_source(channel.get())) {
            channelId = keptText(source->id);
            name = keptText(source->name);
            number = keptText(source->number);
            antenna = keptText(source->antenna);
            scrambled = keptText(source->scrambled);
            serviceType = keptText(source->service_type);
            t_delete_channel_source(source);
        }
        epgLog().trace("Determining program name..\n");
        const std::string programId = owned(t_get_program_id(channel.get(), &details));
        epgLog().trace("Determining schedule details\n");
        const bool untitled = reminder.GetTitle().empty();
        const std::string scheduleId = owned(t_get_schedule_id(&reminder));
        const std::string status = owned(t_get_schedule_status_str(reminder.ReserveType()));
        const std::string repeat = owned(t_get_schedule_repeat(&reminder));
        const std::string start = std::to_string(details.StartTime());
        const std::string end = std::to_string(details.EndTime());
        if (untitled) {
            epgLog().trace("Remind info: ChnldId: %s, EventId: %s, SchedId: %s\n", channelId.c_str(),
                           programId.c_str(), scheduleId.c_str());
            if (!m_checkIfEventIsInDB(channelId, programId, scheduleId, connection))
                m_insertSchedData({channelId, number, name, "", serviceType, antenna, scrambled, programId,
                                   "scheduled_event", start, end, scheduleId, status, repeat},
                                  connection);
            continue;
        }
        const std::string sql =
            "UPDATE myView SET ScheduleId=?, ScheduleType=?, Repeat=? WHERE ChannelId=? AND EventId=?;";
        epgLog().trace("SQL STATEMENT: %s\n", sql.c_str());
        EpgStatement update(connection, sql, {scheduleId, status, repeat, channelId, programId});
        if (update.run() == SQLITE_DONE) epgLog().trace("Schedule data updated!\n");
    }
    epgLogCutGuideTexts(cutTexts);
    return 0;
}

void EpgSQLPluginVarnholt::m_insertSchedData(const std::vector<std::string>& values, Connection* connection) {
    const std::string sql =
        "INSERT into myView ('ChannelId','ChannelNumber','ChannelName','ChannelPath','ServiceType',"
        "'AntennaType','ScrambledFlag','EventId','ProgramName','ProgramStartTime','ProgramEndTime','"
        "ScheduleId',"
        "'ScheduleType','Repeat') VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?);";
    EpgBinds binds(values.begin(), values.end());
    // The times are numbers, as the loader stores them.
    binds[9] = EpgSqlValue::number(std::strtoll(values[9].c_str(), nullptr, 10));
    binds[10] = EpgSqlValue::number(std::strtoll(values[10].c_str(), nullptr, 10));
    epgLog().trace("SQL STATEMENT: %s\n", sql.c_str());
    int code;
    {
        EpgStatement insert(connection, sql, binds);
        code = insert.run();
    }
    epgLog().trace("SQL Return code: %d\n", code);
    for (int retry = 0; code != SQLITE_DONE && retry < 5; ++retry) {
        removeLastNProgramEntries(connection, 5);
        EpgStatement insert(connection, sql, binds);
        code = insert.run();
        epgLog().trace("SQL Return code: %d\n", code);
    }
    if (code == SQLITE_DONE) epgLog().trace("Schedule data added!\n");
}

bool EpgSQLPluginVarnholt::m_checkIfEventIsInDB(const std::string& channelId, const std::string& eventId,
                                                const std::string& scheduleId, Connection* connection) {
    const std::string sql =
        "select ChannelId, EventId from myView WHERE ChannelId=? AND EventId=? AND ScheduleId=?;";
    epgLog().trace("SQL STATEMENT: %s\n", sql.c_str());
    EpgStatement statement(connection, sql, {channelId, eventId, scheduleId});
    const bool found = statement.next();
    epgLog().trace("QUERY Result: %d\n\n", found ? SQLITE_ROW : SQLITE_DONE);
    if (found) epgLog().trace("Event entry exist!\n");
    return found;
}

void EpgSQLPluginVarnholt::removeLastNProgramEntries(Connection* connection, int n) {
    std::vector<std::pair<std::string, std::string>> rows;
    {
        EpgStatement latest(
            connection,
            "SELECT ChannelId, EventId FROM myView WHERE ScheduleId='' AND NOT ChannelId='' AND NOT "
            "EventId='' AND NOT ChannelName='No_channel_name' ORDER BY ProgramStartTime DESC LIMIT " +
                std::to_string(n) + ";");
        while (latest.next()) {
            const char* channel = epgColumnText(latest.handle(), 0);
            const char* event = epgColumnText(latest.handle(), 1);
            rows.push_back({channel ? channel : "", event ? event : ""});
        }
    }
    const std::string sql = "DELETE FROM myView WHERE ChannelId=? AND EventId=? AND ScheduleId='';";
    for (const auto& row : rows) {
        epgLog().trace("DELETE SQL: %s\n", sql.c_str());
        EpgStatement remove(connection, sql, {row.first, row.second});
        epgLog().trace("Attempted to delete a DB entry, result:%d\n", remove.run());
    }
    ClientSqlGate::vacuum(connection->handle());
}

void EpgSQLPluginVarnholt::m_deleteDBTable(const std::string& tableName, Connection* connection) {
    const std::string sql = "DROP TABLE " + tableName + ";";
    epgLog().trace("SQL STATEMENT: %s\n", sql.c_str());
    EpgStatement drop(connection, sql);
    epgLog().trace(drop.run() == SQLITE_ERROR ? "ERROR!!! unable to delete table\n" : "table deleted!\n");
}

void EpgSQLPluginVarnholt::rebuildDB(bool force) {
    Container::ScopedLock lock(rebuildLock());
    const int64_t now = CTimerUtil::GetCurrentEpochTime();
    epgLog().trace("Plug-in last update: %lld\n", static_cast<long long>(epgLastUpdateTime()));
    if (epgLastUpdateTime() + kMinimumAge >= now && !force) return;
    epgLog().trace("An update has been triggered\n");
    {
        // The new guide is built in a database of its own, which no reader
        // sees: requests go on reading the old guide meanwhile (an in-memory
        // database lets no reader in while it is written), and wait only
        // while the built pages are copied over it.
        const Container::SharedPtr<Connection> built = m_createSqlDB(kBuildDatabaseName);
        // What the live connection could not read is not built either.
        sqlite3_limit(built->handle(), SQLITE_LIMIT_LENGTH,
                      sqlite3_limit(epgDBConnection->handle(), SQLITE_LIMIT_LENGTH, -1));
        m_CreateDBTable("masterEPG", kEpgViewDefinition, nullptr, built.get());
        GuideDbLock::Writer writer;
        writer.changing();
        m_copyInBuiltDatabase(built.get(), epgDBConnection.get());
    }
    epgLog().debug("Table created\n");
    epgSetLastUpdateTime(CTimerUtil::GetCurrentEpochTime());
    epgLog().trace("Set Plug-in last update to: %lld\n", static_cast<long long>(epgLastUpdateTime()));
}

bool EpgSQLPluginVarnholt::checkDB_UpdateNeeded() {
    ChangeMemory& memory = changeMemory();
    const int capacity = sizeof memory.channels / sizeof memory.channels[0];
    if (t_tvmode_table_size > capacity) {
        epgLog().error("Not enough buffer for check channel count (must be bigger than %d) : %s %d\n",
                       t_tvmode_table_size, __FILE__, __LINE__);
        return false;
    }
    // The walk over the guide runs without the memory's lock, so that
    // requests do not queue behind each other's walks.
    int channelCounts[capacity] = {};
    int totals[capacity] = {};
    for (int m = 0; m < t_tvmode_table_size; ++m) {
        int channelCount = 0;
        std::unique_ptr<TCSortedListBase, void (*)(TCSortedListBase*)> keys(
            t_get_cached_channel_key_list(t_tvmode_table[m].mode, &channelCount), t_dispose_list);
        if (!keys) channelCount = 0;
        int total = 0;
        for (bool more = keys != nullptr; more; more = keys->Seek(1, 1)) {
            TCChannel channel;
            TCChannelKey key(*static_cast<TCChannelKey*>(keys->Data()));
            int programmeCount = 0;
            if (g_pAppTV->ExistChannel(key, &channel, 0) && channel.FlagDigital()) {
                CCSortedList* programmes = t_get_cached_program_list(&channel, 0, 0);
                programmeCount = programmes ? static_cast<int>(programmes->Size()) : 0;
                t_dispose_list(programmes);
            }
            if (programmeCount > 0)
                total += programmeCount;
            else
                --channelCount;
        }
        channelCounts[m] = channelCount;
        totals[m] = total;
    }
    std::lock_guard<std::mutex> guard(memory.mutex);
    bool changed = false;
    for (int m = 0; m < t_tvmode_table_size; ++m) {
        const int channelCount = channelCounts[m];
        const int total = totals[m];
        const int storedChannels = memory.channels[m];
        const int stored = memory.programmes[m];
        const bool unchanged =
            channelCount == storedChannels && stored * 8 / 10 <= total && total <= stored * 12 / 10;
        if (unchanged) {
            if (channelCount != 0)
                epgLog().trace("Channel no change #%d mode : %d, %d --> %d\n", m, storedChannels, stored,
                               total);
            continue;
        }
        epgLog().debug("Channel change at #%d mode : %d -> %d, %d --> %d\n", m, storedChannels, channelCount,
                       stored, total);
        changed = true;
        memory.channels[m] = channelCount;
        memory.programmes[m] = total;
    }
    return changed;
}
