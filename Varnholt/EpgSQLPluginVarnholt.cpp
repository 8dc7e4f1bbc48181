// The guide database: the singleton, the schema, its build from the TV's
// guide cache (loading), and the rebuild that swaps a new table in.
#include "EpgSQLPluginVarnholt.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <memory>

#include "CReminder.h"
#include "ClientSqlGate.h"
#include "EpgGuideCache.h"
#include "EpgSQLPluginVarnholtUtil.h"
#include "GuideDbLock.h"
#include "GuideReaderPool.h"
#include "TvServices.h"

namespace {

const Container::Logger& classLog = Container::Logger::logger("Varnholt/EpgSQLPluginVarnholt");
Container::Mutex instanceMutex;
std::atomic<int64_t> lastUpdateTime{0};

// The database's cap: 5120 pages (20 MiB with SQLite's default pages).
const int kMaxPages = 5120;
// Room above a build's page budget for the rows loaded between two checks.
const int kPageMargin = 1024;
// The pages the database may use while a build runs (set under the write
// lock before the build).
int buildPageBudget = kMaxPages;
// Programmes further ahead than this are not loaded.
const int64_t kLoadWindow = 604800;

const std::map<std::string, std::string>& columnDefinitions() {
    static const std::map<std::string, std::string> definitions = {
        {"ChannelId", "ChannelId varchar(32)"},
        {"ChannelName", "ChannelName varchar(255)"},
        {"ChannelPath", "ChannelPath varchar(255)"},
        {"ChannelNumber", "ChannelNumber varchar(255)"},
        {"AntennaType", "AntennaType varchar(32)"},
        {"ScrambledFlag", "ScrambledFlag varchar(5)"},
        {"ServiceType", "ServiceType varchar(10)"},
        {"ThumbURI", "ThumbURI varchar(255)"},
        {"EventId", "EventId varchar(32)"},
        {"ProgramName", "ProgramName varchar(255)"},
        {"ProgramSynopsis", "ProgramSynopsis varchar(1)"},
        {"ProgramStartTime", "ProgramStartTime INTEGER UNSIGNED"},
        {"ProgramEndTime", "ProgramEndTime INTEGER UNSIGNED"},
        {"ScheduleId", "ScheduleId varchar(32)"},
        {"ScheduleType", "ScheduleType varchar(32)"},
        {"Repeat", "Repeat varchar(32)"},
        {"ProgramCRID", "ProgramCRID varchar(255)"}};
    return definitions;
}

std::string owned(char* text) {
    std::string value = text ? text : "";
    std::free(text);
    return value;
}

int pragmaValue(Connection* connection, const std::string& pragma) {
    EpgStatement statement(connection, pragma);
    return statement.next() ? sqlite3_column_int(statement.handle(), 0) : 0;
}

void execute(Connection* connection, const std::string& sql) {
    EpgStatement statement(connection, sql);
    if (statement.run() != SQLITE_DONE) Container::raiseError(sqlite3_errmsg(connection->handle()));
}

// What the requests look up, each by an index: a channel's rows (the
// channel list's too), a programme's rows, the schedules. The indexes live
// in the table's own pages, which the build's budget counts, so a guide
// beyond the cap keeps fewer programmes for them (a channel list of its
// own would cost as many pages again).
struct GuideIndex {
    const char* name;
    const char* columns;
};

const GuideIndex kGuideIndexes[] = {{"_channels", "(ChannelId)"},
                                    {"_programmes", "(EventId)"},
                                    {"_schedules", "(ScheduleId) WHERE NOT ScheduleId=''"}};

// The ending of the names of the indexes of the table being built: of two,
// the one that the live table's indexes do not have (an index keeps its
// name when its table is renamed).
std::string indexNameEnding(Connection* connection, const std::string& viewName) {
    EpgStatement live(connection, "SELECT name FROM sqlite_master WHERE type='index' AND name=?;",
                      {viewName + kGuideIndexes[0].name + "_a"});
    return live.next() ? "_b" : "_a";
}

// One load of the guide into the table being built: one prepared INSERT
// for programmes and one for placeholder rows, inside the build's
// transaction. A guide larger than the database is trimmed while it loads:
// when the rows take the database's share of pages, the unscheduled
// programmes that start latest go, and programmes starting at or after the
// earliest of them are no longer loaded. (Running into SQLite's own page
// limit instead would roll the whole build back.)
class GuideLoad {
public:
    GuideLoad(Connection* connection, const std::string& table, size_t columns, int pageBudget)
        : m_connection(connection),
          m_table(table),
          m_insert(connection, insertSql(table, columns)),
          m_placeholder(
              connection,
              "INSERT INTO " + table +
                  " (ChannelId, ChannelNumber, ChannelName, ChannelPath, ServiceType, AntennaType, "
                  "ScrambledFlag, EventId, ProgramName, ProgramStartTime, ProgramEndTime,ScheduleId, "
                  "ScheduleType, Repeat) VALUES (?,?,?,?,?,?,?,'','No information','','','','','');"),
          m_pageCount(connection, "PRAGMA page_count;"),
          m_freePages(connection, "PRAGMA freelist_count;"),
          m_pageBudget(pageBudget),
          // UTC, the scale of the programmes' times (the TV clock counts local time).
          m_now(CTimerUtil::GetCurrentEpochTime() - t_get_time_offset()) {}

    int64_t now() const { return m_now; }

    // A text of the guide as the table keeps it.
    std::string kept(std::string text) {
        if (epgKeepGuideText(text)) ++m_cutTexts;
        return text;
    }
    int cutTexts() const { return m_cutTexts; }

    void insertProgramme(const EpgBinds& values, int64_t start) {
        if (start >= m_cutoff) return;
        m_insert.rebindInPlace(values);
        run(m_insert);
        ++m_programmeRows;
        keepWithinBudget();
    }

    void insertPlaceholder(const EpgBinds& values) {
        m_placeholder.rebindInPlace(values);
        run(m_placeholder);
        keepWithinBudget();
    }

private:
    static std::string insertSql(const std::string& table, size_t columns) {
        std::string sql = "INSERT INTO " + table + " values(";
        for (size_t i = 0; i < columns; ++i) sql += i ? ",?" : "?";
        return sql + ");";
    }

    static void run(EpgStatement& statement) {
        if (statement.run() != SQLITE_DONE) Container::raiseError("Failed to create DB entry");
    }

    int pragma(EpgStatement& statement) {
        statement.rebind({});
        return statement.next() ? sqlite3_column_int(statement.handle(), 0) : 0;
    }

    void keepWithinBudget() {
        if (++m_sinceCheck < kCheckEvery) return;
        m_sinceCheck = 0;
        while (pragma(m_pageCount) - pragma(m_freePages) > m_pageBudget)
            if (!trim()) Container::raiseError("Failed to create DB entry");
    }

    // Removes the latest-starting eighth of the unscheduled programmes;
    // false when there was none to remove.
    bool trim() {
        const long long n = std::max<long long>(5, m_programmeRows / 8);
        std::vector<sqlite3_int64> rows;
        {
            EpgStatement latest(m_connection, "SELECT rowid, ProgramStartTime FROM " + m_table +
                                                  " WHERE ScheduleId='' AND NOT EventId='' ORDER BY "
                                                  "ProgramStartTime DESC LIMIT " +
                                                  std::to_string(n) + ";");
            while (latest.next()) {
                rows.push_back(sqlite3_column_int64(latest.handle(), 0));
                m_cutoff = std::min<int64_t>(m_cutoff, sqlite3_column_int64(latest.handle(), 1));
            }
        }
        if (rows.empty()) return false;
        EpgStatement remove(m_connection, "DELETE FROM " + m_table + " WHERE rowid=?;");
        for (const sqlite3_int64 row : rows) {
            remove.rebind({EpgSqlValue::number(row)});
            remove.run();
        }
        m_programmeRows -= static_cast<long long>(rows.size());
        char* from = t_get_ISO8601_from_UNIX(m_cutoff);
        classLog.warning("The guide is larger than the database: programmes from %s on are left out\n",
                         from ? from : "");
        std::free(from);
        return true;
    }

    // Rows between two looks at the pages: their pages must fit in the
    // margin that SQLite's own limit leaves above the budget.
    static const int kCheckEvery = 32;

    Connection* m_connection;
    std::string m_table;
    EpgStatement m_insert;
    EpgStatement m_placeholder;
    EpgStatement m_pageCount;
    EpgStatement m_freePages;
    int m_pageBudget;
    int m_sinceCheck = 0;
    int64_t m_now;
    int64_t m_cutoff = INT64_MAX;
    long long m_programmeRows = 0;
    int m_cutTexts = 0;
};

// The seven channel values of a row, by column code.
std::string channelValue(int code, const TCChannel& channel) {
    switch (code) {
        case 1:
            return owned(t_get_channel_id(channel.TvMode(), channel.Major(), channel.Minor()));
        case 2:
            return owned(t_get_channel_name(&channel));
        case 3:
            return owned(t_get_channel_num(&channel));
        case 4:
            return owned(t_get_channel_path(&channel));
        case 5:
            return owned(t_get_name_from_tvmode(channel.TvMode()));
        case 6:
            return channel.FlagScrambled() ? "true" : "false";
        case 7:
            return owned(t_get_channel_service_type(&channel));
        default:
            return std::string();
    }
}

std::string scheduleValue(int code, bool found, const CRemindInfo& reminder) {
    if (!found) return std::string();
    switch (code) {
        case 12:
            return owned(t_get_schedule_id(&reminder));
        case 13:
            return owned(t_get_schedule_status_str(reminder.ReserveType()));
        case 14:
            return owned(t_get_schedule_repeat(&reminder));
        default:
            return std::string();
    }
}

// The channel's values of codes 1 to 7, made once per channel.
using ChannelTexts = std::array<std::string, 8>;

ChannelTexts channelTexts(GuideLoad& load, const TCChannel& channel) {
    ChannelTexts texts;
    for (int code = 1; code <= 7; ++code)
        texts[static_cast<size_t>(code)] = load.kept(channelValue(code, channel));
    return texts;
}

// Fills the programme's slots of row, whose channel slots hold the
// channel's texts already, and inserts it.
void insertProgramme(EpgSQLPluginVarnholt& plugin, GuideLoad& load, const std::vector<int>& codes,
                     EpgBinds& row, CReminder* manager, const std::string& id, const std::string& name,
                     const TCProgram& programme) {
    CRemindInfo reminder;
    const bool found = manager && manager->FindRemindItemFromProgram(programme, reminder);
    const int64_t start = programme.StartTime();
    for (size_t i = 0; i < codes.size(); ++i) {
        const int code = codes[i];
        if (code <= 7)
            continue;
        else if (code == 8)
            row[i] = id;
        else if (code == 9)
            row[i] = name;
        else if (code == 10)
            row[i] = EpgSqlValue::number(start);
        else if (code == 11)
            row[i] = EpgSqlValue::number(programme.EndTime());
        else if (code <= 14)
            row[i] = scheduleValue(code, found, reminder);
        else {
            std::string crids;
            plugin.m_getCRIDsForPrgm(&programme, crids);
            row[i] = load.kept(crids);
        }
    }
    load.insertProgramme(row, start);
}

}  // namespace

const char* const kEpgChannelListRows = "ScheduleId='' AND NOT ServiceType='' AND NOT AntennaType=''";

const char* const kEpgViewDefinition =
    "CREATE VIEW myView AS ChannelId, ChannelNumber, ChannelName, ChannelPath, ServiceType, AntennaType, "
    "ScrambledFlag, EventId, ProgramName, ProgramStartTime, ProgramEndTime, ScheduleId, ScheduleType, Repeat "
    "FROM masterEPG;";

Container::SharedPtr<EpgSQLPluginVarnholt> EpgSQLPluginVarnholt::epgSQLPluginInstance;
Container::SharedPtr<Connection> EpgSQLPluginVarnholt::epgDBConnection;
std::map<std::string, std::string> EpgSQLPluginVarnholt::epgTableList;

const Container::Logger& epgLog() {
    return classLog;
}

bool epgKeepGuideText(std::string& text) {
    if (text.size() <= kEpgMaxGuideTextBytes) return false;
    size_t end = kEpgMaxGuideTextBytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
    return true;
}

void epgLogCutGuideTexts(int count) {
    if (count > 0)
        classLog.warning("%d guide texts longer than %zu bytes were cut\n", count, kEpgMaxGuideTextBytes);
}

int64_t epgLastUpdateTime() {
    return lastUpdateTime.load();
}

void epgSetLastUpdateTime(int64_t seconds) {
    lastUpdateTime = seconds;
}

Container::SharedPtr<EpgSQLPluginVarnholt> EpgSQLPluginVarnholt::Instance() {
    // Once built, the singleton and its connection are never replaced: every
    // request after the first reads them without the lock.
    static std::atomic<bool> built{false};
    if (built.load(std::memory_order_acquire)) return epgSQLPluginInstance;
    Container::ScopedLock lock(instanceMutex);
    if (!epgSQLPluginInstance) {
        EpgSQLPluginVarnholt builder;
        epgDBConnection = builder.m_createSqlDB("");
        // The change check's memory starts from the guide the first build
        // loads, so that the first request does not find every mode changed
        // and build the same guide again.
        builder.checkDB_UpdateNeeded();
        {
            GuideDbLock::Writer writer;
            writer.changing();
            builder.m_CreateDBTable("masterEPG", kEpgViewDefinition, nullptr, epgDBConnection.get());
        }
        classLog.debug("Table and DB created\n");
        epgSQLPluginInstance = std::make_shared<EpgSQLPluginVarnholt>();
        lastUpdateTime = CTimerUtil::GetCurrentEpochTime();
        built.store(true, std::memory_order_release);
    }
    return epgSQLPluginInstance;
}

Container::SharedPtr<Connection> EpgSQLPluginVarnholt::m_createSqlDB(const std::string& name) {
    auto connection = std::make_shared<Connection>();
    // In memory: the guide's own, whose bytes the reading connections view,
    // when name is empty.
    connection->open(name.empty() ? GuideReaderPool::liveName() : name);
    classLog.debug("DB created [IN MEMORY]\n");
    // Client statements run on the reading connections, which carry the
    // client SQL gate; this one runs only the plug-in's own, and attaches
    // nothing but what vacuum attaches itself (ClientSqlGate::vacuum).
    sqlite3_limit(connection->handle(), SQLITE_LIMIT_ATTACHED, 0);
    m_configEpgDB(connection.get());
    return connection;
}

void EpgSQLPluginVarnholt::m_configEpgDB(Connection* connection) {
    const char* const pragmas[] = {"PRAGMA max_page_size = 1024;", "PRAGMA max_page_count = 5120;"};
    Statement statement;
    statement.setConnection(connection);
    for (const char* pragma : pragmas) {
        statement.setSql(pragma);
        if (!statement.compile() || !statement.step())
            classLog.error("!!! Failed setting PRAGMA statement !!!");
    }
    statement.close();
}

int EpgSQLPluginVarnholt::m_CreateDBTable(const std::string& tableName, const std::string& viewSql,
                                          const char* query, Connection* connection) {
    if (tableName != "masterEPG") return -1;
    std::string viewName;
    m_getViewNameFrmSql(viewSql, viewName);
    epgTableList[viewName] = viewSql;
    // The new table is filled beside the old one, which keeps answering
    // until the swap and stays when the build fails; the cap gets room for
    // both meanwhile.
    const std::string building = viewName + "_build";
    const int used =
        pragmaValue(connection, "PRAGMA page_count;") - pragmaValue(connection, "PRAGMA freelist_count;");
    pragmaValue(connection,
                "PRAGMA max_page_count = " + std::to_string(used + kMaxPages + kPageMargin) + ";");
    buildPageBudget = used + kMaxPages;
    execute(connection, "BEGIN;");
    try {
        std::string tableSql;
        m_createTblFrmEpg(viewSql, tableSql, building);
        classLog.debug("Create tbl sql: %s\n", tableSql.c_str());
        Statement statement;
        statement.setConnection(connection);
        statement.setSql(tableSql);
        while (statement.compile()) {
            if (!statement.step()) Container::raiseError("Failed to create DB entry");
            if (!statement.hasMoreSql()) break;
        }
        statement.close();
        const std::string ending = indexNameEnding(connection, viewName);
        for (const GuideIndex& index : kGuideIndexes)
            execute(connection, "CREATE INDEX " + viewName + index.name + ending + " ON " + building + " " +
                                    index.columns + ";");
        m_parseEpgData(viewSql, building, connection, query);
        m_swapInBuiltTable(building, connection);
        execute(connection, "COMMIT;");
    } catch (...) {
        sqlite3_exec(connection->handle(), "ROLLBACK;", nullptr, nullptr, nullptr);
        pragmaValue(connection, "PRAGMA max_page_count = " + std::to_string(kMaxPages) + ";");
        throw;
    }
    // Hand the old table's pages back so the cap holds again, and so that a
    // guide that shrank does not keep the memory of the larger one.
    const int pages = pragmaValue(connection, "PRAGMA page_count;");
    if ((pages > kMaxPages || pragmaValue(connection, "PRAGMA freelist_count;") > pages / 2) &&
        ClientSqlGate::vacuum(connection->handle()) != SQLITE_OK)
        Container::raiseError(sqlite3_errmsg(connection->handle()));
    pragmaValue(connection, "PRAGMA max_page_count = " + std::to_string(kMaxPages) + ";");
    return 0;
}

void EpgSQLPluginVarnholt::m_copyInBuiltDatabase(Connection* built, Connection* live) {
    // Room for every page of the built database, which kept within the
    // build's budget; the cap holds again once the copy is in.
    pragmaValue(live, "PRAGMA max_page_count = " + std::to_string(kMaxPages + kPageMargin) + ";");
    sqlite3_backup* copy = sqlite3_backup_init(live->handle(), "main", built->handle(), "main");
    const int code = copy ? sqlite3_backup_step(copy, -1) : sqlite3_errcode(live->handle());
    if (copy) sqlite3_backup_finish(copy);
    pragmaValue(live, "PRAGMA max_page_count = " + std::to_string(kMaxPages) + ";");
    if (code != SQLITE_DONE)
        Container::raiseError(std::string("Failed to copy the built guide: ") + sqlite3_errstr(code));
}

void EpgSQLPluginVarnholt::m_swapInBuiltTable(const std::string& builtTable, Connection* connection) {
    const std::string live = builtTable.substr(0, builtTable.size() - std::string("_build").size());
    bool present;
    {
        EpgStatement exists(connection, "SELECT name FROM sqlite_master WHERE type='table' AND name=?;",
                            {live});
        present = exists.next();
    }
    if (present) m_deleteDBTable(live, connection);
    execute(connection, "ALTER TABLE " + builtTable + " RENAME TO " + live + ";");
}

int EpgSQLPluginVarnholt::m_createTblFrmEpg(const std::string& viewSql, std::string& tableSql,
                                            const std::string& tableName) {
    m_getCreateTblSql(viewSql, tableSql, tableName);
    return 0;
}

void EpgSQLPluginVarnholt::m_getCreateTblSql(const std::string& viewSql, std::string& out,
                                             const std::string& tableName) {
    std::vector<std::string> columns;
    m_extractColsFrmQuery(viewSql, columns);
    std::vector<std::string> definitions;
    for (const std::string& column : columns) definitions.push_back(columnDefinitions().at(column));
    m_formatCreateSql(definitions, out, tableName);
}

void EpgSQLPluginVarnholt::m_extractColsFrmQueryInt(const std::string& text, std::vector<int>& codes) {
    static const std::pair<const char*, int> kNames[] = {
        {"ChannelId", 1},     {"ChannelName", 2},       {"ChannelPath", 4},     {"ChannelNumber", 3},
        {"AntennaType", 5},   {"ScrambledFlag", 6},     {"ServiceType", 7},     {"EventId", 8},
        {"ProgramName", 9},   {"ProgramStartTime", 10}, {"ProgramEndTime", 11}, {"ScheduleId", 12},
        {"ScheduleType", 13}, {"Repeat", 14},           {"ProgramCRID", 15}};
    for (const auto& name : kNames) {
        const size_t at = text.find(name.first);
        if (at == std::string::npos) continue;
        const bool timeColumn = name.second == 10 || name.second == 11;
        const size_t after = at + std::string(name.first).size();
        if (timeColumn && after < text.size() && text[after] == '=') continue;
        codes.push_back(name.second);
    }
    if (text.find("AS SELECT * ") != std::string::npos)
        for (const auto& name : kNames) codes.push_back(name.second);
}

int EpgSQLPluginVarnholt::m_parseEpgData(const std::string& viewSql, const std::string& tableName,
                                         Connection* connection, const char*) {
    using OwnedList = std::unique_ptr<TCSortedListBase, void (*)(TCSortedListBase*)>;
    classLog.debug("Start of m_retrieveEpgData, looping through channels...\n");
    std::vector<int> codes;
    m_extractColsFrmQueryInt(viewSql, codes);
    GuideLoad load(connection, tableName, codes.size(), buildPageBudget);
    CReminder* manager = CReminder::GetInstance();
    int counter = 0;
    for (int row = 0; row < t_tvmode_table_size; ++row) {
        OwnedList keys(t_get_cached_channel_key_list(t_tvmode_table[row].mode, nullptr), t_dispose_list);
        if (!keys) continue;
        for (bool moreKeys = true; moreKeys; moreKeys = keys->Seek(1, 1)) {
            std::unique_ptr<TCChannel> channel(new TCChannel);
            TCChannelKey key(*static_cast<TCChannelKey*>(keys->Data()));
            if (!g_pAppTV->ExistChannel(key, channel.get(), 0) || !channel->FlagDigital()) {
                classLog.error(
                    "======= g_pAppTV->ExistChannel( pKey,  pChannel ) or pChannel->FlagDigital() Failed! "
                    "============");
                continue;
            }
            const ChannelTexts texts = channelTexts(load, *channel);
            OwnedList programmes(t_get_cached_program_list(channel.get(), 0, 0), t_dispose_list);
            if (!programmes || !programmes->Seek(0, 0) || !programmes->Data()) {
                EpgBinds values;
                for (const int code : {1, 3, 2, 4, 7, 5, 6})
                    values.emplace_back(texts[static_cast<size_t>(code)]);
                load.insertPlaceholder(values);
                continue;
            }
            EpgBinds row;
            for (const int code : codes) row.emplace_back(code <= 7 ? texts[static_cast<size_t>(code)] : "");
            for (bool more = true; more; more = programmes->Seek(1, 1)) {
                const TCProgram* programme = static_cast<const TCProgram*>(programmes->Data());
                ++counter;
                if (load.now() + kLoadWindow < static_cast<int64_t>(programme->StartTime())) continue;
                // Of the programme's web-service record the row takes the
                // identifier and the title; they are made alone.
                char* id = t_get_program_id(channel.get(), programme);
                if (!id) return 0;  // no memory: what was loaded so far stays
                const std::string programmeId = owned(id);
                insertProgramme(*this, load, codes, row, manager, programmeId,
                                load.kept(owned(t_get_program_name(programme))), *programme);
            }
        }
        classLog.debug("End of retrieveEpgData\n");
    }
    classLog.debug("\n*** Number of programs parsed: %d\n", counter);
    epgLogCutGuideTexts(load.cutTexts());
    return 0;
}

int EpgSQLPluginVarnholt::m_getCRIDsForPrgm(const TCProgram* programme, std::string& out) {
    std::vector<std::string> crids;
    if (programme) programme->GetCRIDs(crids, 0);
    std::sort(crids.begin(), crids.end());
    out.clear();
    for (size_t i = 0; i < crids.size(); ++i) out += (i ? ", " : "") + crids[i];
    return 0;
}
