// The REST queries on the guide database (channels, programmes, schedules),
// the row writer, the client SQL command, and the dispatch of a request.
#include <boost/tokenizer.hpp>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "ClientSqlGate.h"
#include "ClientSqlTurn.h"
#include "EpgAnswer.h"
#include "EpgGuideCache.h"
#include "EpgListOrder.h"
#include "EpgRequestClient.h"
#include "EpgRowFormat.h"
#include "EpgSQLPluginVarnholt.h"
#include "EpgSQLPluginVarnholtUtil.h"
#include "EpgScheduleService.h"
#include "GuideDbLock.h"
#include "GuideReaderPool.h"

namespace {

const char* const kPlaceholderUrl = "/ws/epg2/images/placeholder.png";
const char* const kNoSynopsis = "NONE";
// Client SQL: how much CPU time a statement may take (while it compiles,
// steps and writes its rows), how many rows it may give, and
// how many bytes its answer may take as it is sent (escapes included). The
// answer is kept as its text, a page of rows at a time in a document, before
// it is sent; several clients at once must not take the TV's memory.
const std::chrono::milliseconds kClientSqlBudget(2000);
const int kClientSqlMaxRows = 100000;
const size_t kClientSqlMaxAnswerBytes = 4194304;
// What a list answer of a client that is not paired may print as: its page
// ends with the row that reaches it (items_count says how many it holds,
// items_total how many there are), and the client asks the next page.
const size_t kOpenListMaxBytes = 4194304;

// Leaves out the rows of timers without a guide programme (added by the
// schedule synchronisation, m_insertSchedData): they are schedules, which
// only paired clients read, and the open programme queries do not show them.
const std::string kNoTimerRows = " AND NOT (ProgramName='scheduled_event' AND ChannelPath='') ";

bool isGet(const char* method) {
    if (method && std::strcmp(method, "GET") == 0) return true;
    epgLog().warning("Function does not support this %s method", method ? method : "(null)");
    return false;
}

bool isChange(const char* method) {
    return method && (std::strcmp(method, "PUT") == 0 || std::strcmp(method, "POST") == 0 ||
                      std::strcmp(method, "DELETE") == 0);
}

// A decimal integer from the value's leading digits (a sign allowed);
// text without digits reads as 0.
long long leadingInteger(const std::string& value) {
    const long long read = std::strtoll(value.c_str(), nullptr, 10);
    return read;
}

void addThumbnail(QUILB_rdoc_node* node) {
    QUILB_rdoc_add_UTF8(node, "thumb_uri", kPlaceholderUrl);
    QUILB_rdoc_add_UTF8(node, "category", "TBD");
}

// The fixed members of list items made without a select list.
std::vector<EpgRowFormat::Extra> thumbnail() {
    return {{"thumb_uri", kPlaceholderUrl}, {"category", "TBD"}};
}

void addOwned(QUILB_rdoc_node* node, const char* name, char* text) {
    QUILB_rdoc_add_UTF8(node, name, text);
    std::free(text);
}

// The client a list's order is kept for.
EpgListOrder::Client listClient() {
    if (EpgRequestClient::own()) return {EpgListOrder::Standing::OWN, std::string()};
    return {
        t_is_user_scheduling_allowed() ? EpgListOrder::Standing::PAIRED : EpgListOrder::Standing::STRANGER,
        EpgRequestClient::current()};
}

}  // namespace

EpgParams epgCollectParams(const QUILB_rstr_query* query) {
    EpgParams params;
    if (!query) return params;
    for (int i = 0; i < query->count; ++i)
        if (query->names[i] && query->values[i]) params[query->names[i]] = query->values[i];
    return params;
}

int epgReadPaging(const EpgParams& params, long long& itemsMax, long long& itemsStart) {
    itemsMax = -1;
    itemsStart = -1;
    const auto max = params.find("items_max");
    if (max != params.end() && !max->second.empty()) {
        itemsMax = leadingInteger(max->second);
        if (itemsMax <= 0) return 400;
    }
    const auto start = params.find("items_start_index");
    if (start != params.end() && !start->second.empty()) {
        itemsStart = leadingInteger(start->second);
        if (itemsStart < 0) return 400;
    }
    return 0;
}

int EpgSQLPluginVarnholt::m_output_sql_result(QUILB_rdoc_node* node, int kind, sqlite3_stmt* statement) {
    if (!node || !statement) return -1;
    EpgRowFormat(statement, kind).addTo(node, statement);
    return 0;
}

int EpgSQLPluginVarnholt::m_writeChannelPage(const std::string& sql, const EpgBinds& binds,
                                             QUILB_rdoc* document, long long pageMax, long long pageStart,
                                             int selectCode, Connection* connection) {
    epgLog().trace("SQL query set as: %s", sql.c_str());
    EpgStatement statement(connection, sql, binds);
    EpgAnswer* const answer = EpgAnswer::of(document);
    if (!answer || !answer->beginList("items")) return -1;
    const EpgRowFormat format(statement.handle(), 1,
                              selectCode != 4 ? thumbnail() : std::vector<EpgRowFormat::Extra>());
    const bool bounded = !t_is_user_scheduling_allowed();
    long long total = 0;
    long long count = 0;
    while (statement.next()) {
        const bool write = (pageMax < 0 || (total >= pageStart && total - pageStart < pageMax)) &&
                           !(bounded && answer->listBytes() >= kOpenListMaxBytes);
        if (write) {
            if (pageMax >= 0) epgLog().debug("Writing to RDOC\n");
            if (!answer->addRow(format, statement.handle())) return -1;
            ++count;
        }
        ++total;
    }
    if (total == 0) return 204;
    QUILB_rdoc_add_integer(document, "items_start_index", pageStart < 0 ? 0 : pageStart);
    QUILB_rdoc_add_integer(document, "items_count", count);
    QUILB_rdoc_add_integer(document, "items_total", total);
    return 200;
}

int EpgSQLPluginVarnholt::m_writeProgrammePage(const std::string& select, const std::string& rows,
                                               const std::string& sort, const EpgBinds& binds,
                                               QUILB_rdoc* document, long long pageMax, long long pageStart,
                                               int selectCode, Connection* connection) {
    // Rows of one value of the sort keep the table's order, as a sort of
    // the rows in the order the table holds them leaves them.
    const std::string order =
        "SELECT rowid" + rows + (sort.empty() ? " ORDER BY rowid" : sort + ", rowid") + ";";
    EpgStatement row(connection, select + " FROM myView WHERE rowid=?;");
    epgLog().trace("SQL query set as: %s", order.c_str());
    const EpgListOrder::Rows matched =
        EpgListOrder::of(connection, order, binds, epgTableGeneration(), listClient());
    EpgAnswer* const answer = EpgAnswer::of(document);
    if (!answer || !answer->beginList("items")) return -1;
    const EpgRowFormat format(row.handle(), 2,
                              selectCode != 4 ? thumbnail() : std::vector<EpgRowFormat::Extra>());
    const bool bounded = !t_is_user_scheduling_allowed();
    const long long total = static_cast<long long>(matched->size());
    long long count = 0;
    for (long long i = pageStart; i < total && i - pageStart < pageMax; ++i) {
        if (bounded && answer->listBytes() >= kOpenListMaxBytes) break;
        row.rebind({EpgSqlValue::number((*matched)[static_cast<size_t>(i)])});
        if (!row.next()) Container::raiseError("a row of the guide went while it was read");
        epgLog().debug("Writing to RDOC\n");
        if (!answer->addRow(format, row.handle())) return -1;
        ++count;
    }
    if (total == 0) return 204;
    QUILB_rdoc_add_integer(document, "items_start_index", pageStart);
    QUILB_rdoc_add_integer(document, "items_count", count);
    QUILB_rdoc_add_integer(document, "items_total", total);
    return 200;
}

int EpgSQLPluginVarnholt::m_writeOneRow(const std::string& sql, const EpgBinds& binds, QUILB_rdoc* document,
                                        int kind, Connection* connection, std::string* channelId) {
    epgLog().trace("SQL query set as: %s", sql.c_str());
    EpgStatement statement(connection, sql, binds);
    if (!statement.next()) return 404;
    m_output_sql_result(document, kind, statement.handle());
    if (channelId) {
        for (int i = 0; i < sqlite3_column_count(statement.handle()); ++i) {
            const char* name = sqlite3_column_name(statement.handle(), i);
            const char* value = epgColumnText(statement.handle(), i);
            if (name && std::strcmp(name, "ChannelId") == 0) *channelId = value ? value : "";
        }
    }
    return 200;
}

int EpgSQLPluginVarnholt::m_execChnlListSqlQuery(const QUILB_rstr_query* query, QUILB_rdoc* document,
                                                 const char* method, Connection* connection) {
    if (!isGet(method)) return 404;
    const EpgParams params = epgCollectParams(query);
    long long itemsMax, itemsStart;
    if (epgReadPaging(params, itemsMax, itemsStart) != 0) return 400;
    std::string sql;
    EpgBinds binds;
    const int selectCode = m_getSqlSelectCols(sql, params, 1);
    std::string where;
    const bool unfiltered = m_getSqlWhereConditions(where, params, 1, binds) == 1;
    const std::string rows = kEpgChannelListRows;
    if (unfiltered && selectCode == 1)
        // The channel columns are the same on every row of a channel, so one
        // row of each stands for its group: the channel index gives the next
        // channel and its first row of the list in a few steps each, where
        // grouping would read every programme of the guide.
        sql = "WITH RECURSIVE channel(id) AS (SELECT min(ChannelId) FROM myView WHERE " + rows +
              " UNION ALL SELECT (SELECT min(ChannelId) FROM myView WHERE ChannelId>channel.id AND " + rows +
              ") FROM channel WHERE channel.id IS NOT NULL) " + sql +
              " FROM channel CROSS JOIN myView ON myView.rowid=(SELECT rowid FROM myView WHERE "
              "ChannelId=channel.id AND " +
              rows + " LIMIT 1) ";
    else
        sql += " FROM myView" + where + (unfiltered ? " WHERE " : " AND ") + rows + " GROUP BY ChannelId ";
    m_getSqlSortConditions(sql, params, 1);
    sql += ";";
    // Without paging every channel; a start alone pages by 1000.
    const bool paging = itemsMax >= 0 || itemsStart >= 0;
    const long long pageMax = !paging ? -1 : itemsMax >= 0 ? itemsMax : 1000;
    return m_writeChannelPage(sql, binds, document, pageMax, itemsStart < 0 ? 0 : itemsStart, selectCode,
                              connection);
}

int EpgSQLPluginVarnholt::m_execChnlInfoSqlQuery(const char* channelId, QUILB_rdoc* document,
                                                 const char* method, Connection* connection) {
    if (!isGet(method)) return 404;
    epgLog().debug("selectSql statement\n");
    const int status = m_writeOneRow(
        "SELECT ChannelId, ChannelName, ChannelPath, ChannelNumber, AntennaType, ScrambledFlag, ServiceType "
        "FROM "
        "myView WHERE ChannelId=? GROUP BY ChannelId;",
        {channelId}, document, 1, connection, nullptr);
    if (status == 200) addThumbnail(document);
    return status;
}

int EpgSQLPluginVarnholt::m_checkForChannelInDB(const char* channelId, Connection* connection) {
    const std::string sql = "SELECT ChannelId From myView WHERE ChannelId=?;";
    epgLog().trace("SQL query set as: %s", sql.c_str());
    EpgStatement statement(connection, sql, {channelId});
    const bool found = statement.next();
    epgLog().trace(found ? "Channel exists in DB!\n" : "Channel does not exists in DB!\n");
    return found ? 0 : -1;
}

int EpgSQLPluginVarnholt::m_checkForProgramInDB(const char* programId, Connection* connection) {
    const std::string sql = "SELECT EventId From myView WHERE EventId=?;";
    epgLog().trace("SQL query set as: %s", sql.c_str());
    EpgStatement statement(connection, sql, {programId});
    const bool found = statement.next();
    epgLog().trace(found ? "Program exists in DB!\n" : "Program does not exists in DB!\n");
    return found ? 0 : -1;
}

int EpgSQLPluginVarnholt::m_execPrgmListForChnlSqlQuery(const char* channelId, const QUILB_rstr_query* query,
                                                        QUILB_rdoc* document, const char* method,
                                                        Connection* connection) {
    if (!isGet(method)) return 404;
    if (m_checkForChannelInDB(channelId, connection) != 0) return 404;
    const EpgParams params = epgCollectParams(query);
    long long itemsMax, itemsStart;
    if (epgReadPaging(params, itemsMax, itemsStart) != 0) return 400;
    std::string select, rows = " FROM myView", sort;
    EpgBinds binds;
    const int selectCode = m_getSqlSelectCols(select, params, 2);
    if (m_getSqlWhereConditions(rows, params, 2, binds) == 1)
        rows += " WHERE ChannelId=?  AND NOT ProgramName='channel_stub' ";
    else
        rows += " AND ChannelId=? AND NOT ProgramName='channel_stub' ";
    rows += kNoTimerRows;
    binds.emplace_back(channelId);
    m_getSqlSortConditions(sort, params, 2);
    epgLog().debug("ITEMS_MAX : %lld (%d)", itemsMax < 0 ? 200 : itemsMax, itemsMax >= 0);
    epgLog().debug("ITEMS_START_IDX : %lld (%d)", itemsStart < 0 ? 0 : itemsStart, itemsStart >= 0);
    return m_writeProgrammePage(select, rows, sort, binds, document, itemsMax < 0 ? 200 : itemsMax,
                                itemsStart < 0 ? 0 : itemsStart, selectCode, connection);
}

int EpgSQLPluginVarnholt::m_execPrgmListSqlQuery(const QUILB_rstr_query* query, QUILB_rdoc* document,
                                                 const char* method, Connection* connection) {
    if (!isGet(method)) return 404;
    const EpgParams params = epgCollectParams(query);
    long long itemsMax, itemsStart;
    if (epgReadPaging(params, itemsMax, itemsStart) != 0) return 400;
    std::string select, rows = " FROM myView", sort;
    EpgBinds binds;
    const int selectCode = m_getSqlSelectCols(select, params, 2);
    if (m_getSqlWhereConditions(rows, params, 2, binds) == 1)
        rows += " WHERE NOT ProgramName='channel_stub' ";
    else
        rows += " AND NOT ProgramName='channel_stub' ";
    rows += kNoTimerRows;
    m_getSqlSortConditions(sort, params, 2);
    return m_writeProgrammePage(select, rows, sort, binds, document, itemsMax < 0 ? 200 : itemsMax,
                                itemsStart < 0 ? 0 : itemsStart, selectCode, connection);
}

int EpgSQLPluginVarnholt::m_execPrgmInfoSqlQuery(const char* programId, QUILB_rdoc* document,
                                                 const char* method, Connection* connection) {
    if (!isGet(method)) return 404;
    epgLog().debug("selectSql statement\n");
    return m_writeOneRow(
        "SELECT EventId, ProgramName, ChannelId, ChannelPath, ChannelName, ChannelNumber, AntennaType, "
        "ProgramStartTime, ProgramEndTime, ScrambledFlag FROM myView WHERE EventId=?" +
            kNoTimerRows + ";",
        {programId}, document, 2, connection, nullptr);
}

int EpgSQLPluginVarnholt::m_getPrgmDetailQuery(const char* programId, QUILB_rdoc* document,
                                               const char* method, Connection* connection) {
    if (!isGet(method)) return 404;
    epgLog().trace("Getting program synopsis\n");
    char* synopsis = m_getPrgmSynopsis(programId, connection);
    if (!synopsis || synopsis == kNoSynopsis) return 404;
    addOwned(document, "synopsis", synopsis);
    QUILB_rdoc_add_UTF8(document, "screenShotURL", kPlaceholderUrl);
    QUILB_rdoc_add_UTF8(document, "linkURL", kPlaceholderUrl);
    return 200;
}

char* EpgSQLPluginVarnholt::m_getPrgmSynopsis(const char* programId, Connection* connection) {
    const std::string sql = "SELECT ChannelId FROM myView WHERE EventId=?";
    epgLog().trace("SQL query set as: %s", sql.c_str());
    EpgStatement statement(connection, sql, {programId});
    if (!statement.next()) return const_cast<char*>(kNoSynopsis);
    const char* channelId = epgColumnText(statement.handle(), 0);
    epgLog().trace("ChannelID val: %s\n", channelId ? channelId : "");
    epgLog().trace("Creating channel object\n");
    const std::unique_ptr<TCChannel> channel(t_get_cached_channel_by_id(channelId));
    if (!channel) return const_cast<char*>(kNoSynopsis);
    epgLog().trace("Channel pointer is not null\n");
    // Among the programmes of the channel the table names, not those of the
    // whole guide.
    const std::unique_ptr<TCProgram> programme(t_get_cached_program_of_channel(channel.get(), programId));
    epgLog().trace("ProgramObjectRetrieved\n");
    return t_get_program_sysnopsis(programme.get());
}

int EpgSQLPluginVarnholt::m_execPrgmSchedInfoSqlQuery(const char* programId, QUILB_rdoc* document,
                                                      const char* method, Connection* connection) {
    if (!isGet(method)) return 404;
    epgLog().debug("selectSql statement\n");
    if (m_checkForProgramInDB(programId, connection) != 0) {
        epgLog().trace("Program ID is not valid, not in DB\n");
        return 404;
    }
    std::string channelId;
    const int status = m_writeOneRow(
        "SELECT ScheduleId, ScheduleType, Repeat, ChannelId, ChannelName, ChannelNumber, AntennaType, "
        "ProgramStartTime, ProgramEndTime, EventId FROM myView WHERE EventId=? AND NOT ScheduleId='';",
        {programId}, document, 2, connection, &channelId);
    if (status != 200) {
        QUILB_rdoc_add_UTF8(document, "type", "NONE");
        QUILB_rdoc_add_UTF8(document, "status", "NONE");
        return 200;
    }
    epgLog().trace("Retrieving ChannelId from the DB\n");
    epgLog().trace("ChannelID val: %s\n", channelId.c_str());
    const std::unique_ptr<TCChannel> channel(t_get_cached_channel_by_id(channelId.c_str()));
    if (!channel) return 200;
    epgLog().trace("Channel pointer is not null\n");
    const std::unique_ptr<TCProgram> programme(t_get_cached_program_of_channel(channel.get(), programId));
    epgLog().trace("ProgramObjectRetrieved\n");
    CRemindInfo reminder;
    CReminder* manager = CReminder::GetInstance();
    if (programme && manager && manager->FindRemindItemFromProgram(*programme, reminder)) {
        epgLog().trace("Retrieving/Writting additional schedule data to output\n");
        addOwned(document, "source_path", t_get_channel_path(channel.get()));
        addOwned(document, "storage_path", t_get_schedule_storage_path(&reminder));
        addOwned(document, "method", t_get_schedule_method(&reminder));
    }
    return 200;
}

int EpgSQLPluginVarnholt::m_execSchedulesSqlQuery(QUILB_rdoc* document, const char* method,
                                                  Connection* connection) {
    if (!isGet(method)) return 404;
    // The schedules' rows through their index, in the table's order.
    const std::string sql =
        "SELECT  ScheduleId, ScheduleType, EventId, ProgramName, ChannelPath, ChannelName, ChannelNumber, "
        "AntennaType, ProgramStartTime, ProgramEndTime, Repeat FROM myView WHERE rowid IN (SELECT rowid FROM "
        "myView WHERE NOT ScheduleId='') ORDER BY rowid;";
    epgLog().debug("selectSql statement\n");
    epgLog().trace("SQL query set as: %s", sql.c_str());
    EpgStatement statement(connection, sql);
    EpgAnswer* const answer = EpgAnswer::of(document);
    if (!answer || !answer->beginList("items")) return -1;
    const EpgRowFormat format(statement.handle(), 3);
    long long count = 0;
    while (statement.next()) {
        if (!answer->addRow(format, statement.handle())) return -1;
        ++count;
    }
    if (count == 0) return 204;
    QUILB_rdoc_add_integer(document, "items_total", count);
    return 200;
}

int EpgSQLPluginVarnholt::m_execSchedInfoSqlQuery(const char* scheduleId, QUILB_rdoc* document,
                                                  const char* method, Connection* connection) {
    if (!isGet(method)) return 404;
    epgLog().debug("selectSql statement\n");
    std::string channelId;
    const int status = m_writeOneRow(
        "SELECT ScheduleId, ScheduleType, Repeat, ChannelId, ChannelName, ChannelNumber, AntennaType, "
        "ProgramStartTime, ProgramEndTime, EventId FROM myView WHERE ScheduleId=? AND NOT ScheduleId='';",
        {scheduleId}, document, 3, connection, &channelId);
    if (status != 200) return status;
    epgLog().trace("Retrieving ChannelId from the DB\n");
    epgLog().trace("ChannelID val: %s\n", channelId.c_str());
    epgLog().trace("Creating channel object\n");
    std::unique_ptr<TCChannel> channel(t_get_cached_channel_by_id(channelId.c_str()));
    if (!channel) return 200;
    epgLog().trace("Channel pointer is not null\n");
    TCChannel* scheduleChannel = nullptr;
    std::unique_ptr<CRemindInfo> schedule(t_get_cached_schedule_by_id(scheduleId, &scheduleChannel));
    delete scheduleChannel;
    if (schedule) {
        epgLog().trace("Retrieving/Writting additional schedule data to output\n");
        addOwned(document, "source_path", t_get_channel_path(channel.get()));
        addOwned(document, "storage_path", t_get_schedule_storage_path(schedule.get()));
        addOwned(document, "method", t_get_schedule_method(schedule.get()));
    }
    return 200;
}

int EpgSQLPluginVarnholt::m_SendSQLCmd(const QUILB_rstr_query* query, Connection* connection,
                                       QUILB_rdoc* document) {
    const std::string sql = query->values[0];
    epgLog().trace("SQL query set as: %s", sql.c_str());
    ClientSqlGate::Scope gate(kClientSqlBudget);
    Statement statement;
    statement.setConnection(connection);
    statement.setSql(sql);
    try {
        if (!statement.compile()) return 204;
    } catch (const Container::DomainException& error) {
        if (statement.lastCode() != SQLITE_AUTH) throw;
        epgLog().warning("Client SQL refused: %s\n", error.what());
        return 403;
    }
    // Only reading statements run: the guide belongs to the TV.
    if (!ClientSqlGate::readOnly(statement.handle())) {
        epgLog().warning("Client SQL refused: it would change the database\n");
        return 403;
    }
    EpgAnswer* const answer = EpgAnswer::of(document);
    if (!answer || !answer->beginList("items")) return -1;
    const EpgRowFormat format(statement.handle(), 1);
    int rows = 0;
    while (true) {
        const int code = sqlite3_step(statement.handle());
        if (code == SQLITE_DONE) break;
        if (code == SQLITE_INTERRUPT && gate.overMemory())
            Container::raiseError("client SQL statement needs more than " +
                                  std::to_string(ClientSqlGate::kMaxStatementHeapBytes) + " bytes of memory");
        if (code != SQLITE_ROW) Container::raiseError(sqlite3_errmsg(connection->handle()));
        if (++rows > kClientSqlMaxRows)
            Container::raiseError("client SQL answer longer than " + std::to_string(kClientSqlMaxRows) +
                                  " rows");
        if (epgLog().isTraceEnabled()) {
            std::string line;
            const int columns = std::min(8, sqlite3_column_count(statement.handle()));
            for (int i = 0; i < columns; ++i) {
                const char* text = epgColumnText(statement.handle(), i);
                line += (i ? ", " : "") + std::string(text ? text : "");
            }
            epgLog().trace("%s", line.c_str());
        }
        if (!answer->addRow(format, statement.handle())) return -1;
        if (answer->listBytes() > kClientSqlMaxAnswerBytes)
            Container::raiseError("client SQL answer larger than " +
                                  std::to_string(kClientSqlMaxAnswerBytes) + " bytes");
    }
    return rows > 0 ? 200 : 204;
}

int EpgSQLPluginVarnholt::m_validateQueryParamsFieldName(const std::string& name) {
    static const char* const kFields[] = {"name",         "id",           "channel_num", "channel_name",
                                          "program_id",   "program_name", "scrambled",   "antenna",
                                          "service_type", "start",        "end"};
    for (const char* field : kFields)
        if (name == field) return 0;
    return -1;
}

int EpgSQLPluginVarnholt::m_validateQueryParams(const QUILB_rstr_query* query) {
    if (!query) return 0;
    const EpgParams params = epgCollectParams(query);
    bool haveStart = false, haveEnd = false;
    int64_t start = 0, end = 0;
    for (const auto& param : params) {
        const std::string& name = param.first;
        const std::string& value = param.second;
        if (name == "sort") {
            if (m_validateQueryParamsFieldName(value) != 0) return -1;
        } else if (name == "sort_order") {
            if (value != "ascend" && value != "descend") return -1;
        } else if (name == "scrambled") {
            if (value != "true" && value != "false") return -1;
        } else if (name == "start" || name == "end") {
            epgLog().trace(name == "start" ? "start string: %s\n" : "end string: %s\n", value.c_str());
            bool valid = false;
            const int64_t seconds = t_get_UNIX_from_ISO8601(value.c_str(), &valid);
            epgLog().trace(name == "start" ? "start int: %lld\n" : "end int: %lld\n",
                           static_cast<long long>(seconds));
            if (!valid) return -1;
            (name == "start" ? haveStart : haveEnd) = true;
            (name == "start" ? start : end) = seconds;
        } else if (name == "select") {
            // A select list names at least one field: with none the
            // statement would select nothing.
            boost::char_separator<char> bar("|");
            boost::tokenizer<boost::char_separator<char>> pieces(value, bar);
            if (pieces.begin() == pieces.end()) return -1;
            for (const std::string& piece : pieces)
                if (m_validateQueryParamsFieldName(piece) != 0) return -1;
        }
    }
    // A direction is one of a sort.
    if (params.count("sort_order") && !params.count("sort")) return -1;
    if (haveStart && haveEnd && start > end) {
        epgLog().warning("!!startTime is later than the start time\n");
        return -1;
    }
    return 0;
}

int EpgSQLPluginVarnholt::m_addSchedule(QUILB_rdoc* document, const char* method,
                                        const QUILB_rstr_query* query, char* body, int bodyLength,
                                        char** locationSlot) {
    epgLog().trace("Pre call to t_schedules\n");
    return t_schedules(document, method, query, body, bodyLength, locationSlot);
}

int EpgSQLPluginVarnholt::m_modifyPrgmSchedule(QUILB_rdoc* document, const char* method,
                                               const char* programId, char* body, int bodyLength,
                                               char** locationSlot) {
    epgLog().trace("Pre call to t_programs_id_schedule\n");
    const int status = t_programs_id_schedule(document, method, programId, body, bodyLength, locationSlot);
    epgLog().trace("Return values from t_programs_id_schedule: %d\n", status);
    epgLog().trace("Post call to t_programs_id_schedule\n");
    epgLog().trace("return val from t_programs_id_schedule: %d \n", status);
    return status;
}

int EpgSQLPluginVarnholt::m_modifySchedule(QUILB_rdoc* document, const char* method, const char* scheduleId,
                                           char* body, int bodyLength) {
    epgLog().trace("Pre call to t_schedules_id\n");
    const int status = t_schedules_id(document, method, scheduleId, body, bodyLength);
    epgLog().trace("Post call to t_schedules_id\n");
    epgLog().trace("return val from t_schedules_id: %d \n", status);
    return status;
}

int EpgSQLPluginVarnholt::ExecuteClientQuery(QUILB_rdoc* document, const char* method,
                                             const QUILB_rstr_path* path, const QUILB_rstr_query* query,
                                             char* body, int bodyLength, char** locationSlot) {
    // The schedule columns follow the TV's reminders before every answer,
    // which is read under the lock that the synchronisation leaves held.
    std::optional<GuideDbLock::Reader> reader;
    syncSchedules(epgDBConnection.get(), reader);
    if (!path || !method) {
        epgLog().trace("Null parameters supplied to m_ExecuteClientQuery\n");
        return 404;
    }
    if (m_validateQueryParams(query) != 0) return 400;
    epgLog().trace("REQUEST DATA - Exec Query: %s\n\n", body ? body : "");
    const GuideReaderPool::Lease lease(epgDBConnection.get());
    Connection* connection = lease.connection();
    const int parts = path->count;
    const std::string resource = parts > 1 ? path->parts[1] : "";
    const char* id = parts > 2 ? path->parts[2] : nullptr;
    const std::string third = parts > 3 ? path->parts[3] : "";
    if (resource == "channels") {
        if (parts == 2) {
            epgLog().debug("Channels query against EpgSQLPlug-in\n");
            return m_execChnlListSqlQuery(query, document, method, connection);
        }
        if (parts == 3) return m_execChnlInfoSqlQuery(id, document, method, connection);
        if (parts == 4 && third == "programs")
            return m_execPrgmListForChnlSqlQuery(id, query, document, method, connection);
        return 400;
    }
    if (resource == "programs") {
        if (parts == 2) {
            epgLog().debug("Programs query against EpgSQLPlug-in\n");
            return m_execPrgmListSqlQuery(query, document, method, connection);
        }
        if (parts == 3) return m_execPrgmInfoSqlQuery(id, document, method, connection);
        if (parts == 4 && third == "detail") return m_getPrgmDetailQuery(id, document, method, connection);
        if (parts == 4 && third == "schedule") {
            epgLog().trace("Schedule method being invoked!!\n");
            if (isChange(method))
                return m_modifyPrgmSchedule(document, method, id, body, bodyLength, locationSlot);
            if (!t_is_user_scheduling_allowed()) return 403;
            return m_execPrgmSchedInfoSqlQuery(id, document, method, connection);
        }
        return 400;
    }
    if (resource == "schedules") {
        // The TV's reminders and recordings are the household's own.
        if (!t_is_user_scheduling_allowed()) return 403;
        if (parts == 2) {
            epgLog().debug("Schedule query against EpgSQLPlug-in\n");
            if (std::strcmp(method, "GET") == 0) return m_execSchedulesSqlQuery(document, method, connection);
            if (isChange(method))
                return m_addSchedule(document, method, query, body, bodyLength, locationSlot);
            return 400;
        }
        if (parts == 3) {
            if (std::strcmp(method, "GET") == 0)
                return m_execSchedInfoSqlQuery(id, document, method, connection);
            if (isChange(method)) return m_modifySchedule(document, method, id, body, bodyLength);
        }
        return 400;
    }
    if (parts != 2) return 400;
    if (resource == "recordingAvailable") return t_recordingAvailable(document, method);
    if (resource == "recordingSpec") return t_recordingSpec(document, method);
    if (resource == "antennas") return t_antennas(document, method);
    if (resource == "stopRecording") return t_recordStop(document, method, query, bodyLength);
    if (resource == "UPnP_Info") return t_UPnP_Info(document, method);
    return 400;
}

int EpgSQLPluginVarnholt::ExecuteClientCommand(const QUILB_rstr_query* query, QUILB_rdoc* document) {
    if (!query || !document || query->count < 1 || !query->values[0]) return 404;
    // The text reads the whole table, the household's schedules with it.
    if (!t_is_user_scheduling_allowed()) return 403;
    if (std::strstr(query->values[0], "CREATE VIEW")) {
        epgLog().trace("A CREATE VIEW statement has been entered\n");
        return 404;
    }
    const ClientSqlTurn turn(EpgRequestClient::own());
    if (!turn.taken()) {
        epgLog().debug("Client SQL refused: the statements that may run at once run already\n");
        return 503;
    }
    // The schedule columns are read as the TV's reminders are.
    std::optional<GuideDbLock::Reader> reader;
    syncSchedules(epgDBConnection.get(), reader);
    // A reading connection: SQLite itself refuses to write through it.
    const GuideReaderPool::Lease lease(epgDBConnection.get());
    const int status = m_SendSQLCmd(query, lease.connection(), document);
    epgLog().trace("A standard SQL statement has been entered\n");
    return status;
}
