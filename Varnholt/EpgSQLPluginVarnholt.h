#ifndef VARNHOLT_EPGSQLPLUGINVARNHOLT_H
#define VARNHOLT_EPGSQLPLUGINVARNHOLT_H

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "CReminder.h"
#include "Connection.h"
#include "Container.h"
#include "EpgStatement.h"
#include "GuideDbLock.h"
#include "QuilbDocument.h"
#include "QuilbUri.h"
#include "TCChannel.h"
#include "TCProgram.h"

using EpgParams = std::map<std::string, std::string>;

// The programme-guide database: one in-memory SQLite table "myView" filled
// from the TV's guide cache, and the REST queries, client SQL and schedule
// upkeep on it. The class holds no data: its state is the static members,
// shared by every request thread. Queries return HTTP statuses (0 or 200
// for success; -1 when no document object could be made).
class EpgSQLPluginVarnholt {
public:
    // The singleton; builds the database on the first call.
    static Container::SharedPtr<EpgSQLPluginVarnholt> Instance();

    static Container::SharedPtr<EpgSQLPluginVarnholt> epgSQLPluginInstance;
    static Container::SharedPtr<Connection> epgDBConnection;
    static std::map<std::string, std::string> epgTableList;

    // Request entries (REST below "epg2", and the client SQL command).
    int ExecuteClientQuery(QUILB_rdoc* document, const char* method, const QUILB_rstr_path* path,
                           const QUILB_rstr_query* query, char* body, int bodyLength, char** locationSlot);
    int ExecuteClientCommand(const QUILB_rstr_query* query, QUILB_rdoc* document);

    // Upkeep.
    void rebuildDB(bool force);
    bool checkDB_UpdateNeeded();
    // The change check over the whole guide cache and, when it finds a
    // change, a rebuild. refreshGuideWhenDue() does it at most once per
    // check period and only on one thread at a time: a request that finds
    // it running or not due goes on with the table as it is.
    void refreshGuide();
    void refreshGuideWhenDue();
    // The schedule columns brought in step with the TV's reminders, under
    // the guide's write lock; nothing is written when the reminders and the
    // table are as the last synchronisation left them. Returns holding the
    // read lock (in reader) on the table in step.
    void syncSchedules(Connection* connection, std::optional<GuideDbLock::Reader>& reader);

    // Database set-up and loading. name: the in-memory database's (empty:
    // the guide's own, which the reading connections view).
    Container::SharedPtr<Connection> m_createSqlDB(const std::string& name);
    void m_configEpgDB(Connection* connection);
    int m_CreateDBTable(const std::string& tableName, const std::string& viewSql, const char* query,
                        Connection* connection);
    int m_createTblFrmEpg(const std::string& viewSql, std::string& tableSql, const std::string& tableName);
    void m_getCreateTblSql(const std::string& viewSql, std::string& out, const std::string& tableName);
    int m_parseEpgData(const std::string& viewSql, const std::string& tableName, Connection* connection,
                       const char* query);
    void m_extractColsFrmQueryInt(const std::string& text, std::vector<int>& codes);

    // SQL text building.
    int m_getSqlSelectCols(std::string& sql, const EpgParams& params, int kind);
    int m_getSqlWhereConditions(std::string& sql, const EpgParams& params, int kind, EpgBinds& binds);
    int m_getWhereConditions(std::map<std::string, std::string>& conditions, const EpgParams& params,
                             int kind);
    int m_getSqlSortConditions(std::string& sql, const EpgParams& params, int kind);
    void m_getColNamesFrmQueryParam(const std::string& text, std::vector<std::string>& columns, int kind);
    void m_convertColNameToUrParam(const std::string& column, int kind, std::string& out);
    void m_extractColsFrmQuery(const std::string& text, std::vector<std::string>& columns);
    void m_getViewNameFrmSql(const std::string& text, std::string& out);
    void m_formatCreateSql(const std::vector<std::string>& definitions, std::string& sql,
                           const std::string& table);

    // Queries.
    int m_execChnlListSqlQuery(const QUILB_rstr_query* query, QUILB_rdoc* document, const char* method,
                               Connection* connection);
    int m_execChnlInfoSqlQuery(const char* channelId, QUILB_rdoc* document, const char* method,
                               Connection* connection);
    int m_checkForChannelInDB(const char* channelId, Connection* connection);
    int m_checkForProgramInDB(const char* programId, Connection* connection);
    int m_execPrgmListForChnlSqlQuery(const char* channelId, const QUILB_rstr_query* query,
                                      QUILB_rdoc* document, const char* method, Connection* connection);
    int m_execPrgmListSqlQuery(const QUILB_rstr_query* query, QUILB_rdoc* document, const char* method,
                               Connection* connection);
    int m_execPrgmInfoSqlQuery(const char* programId, QUILB_rdoc* document, const char* method,
                               Connection* connection);
    int m_getPrgmDetailQuery(const char* programId, QUILB_rdoc* document, const char* method,
                             Connection* connection);
    // An owned text, the marker "NONE" (not owned), or null.
    char* m_getPrgmSynopsis(const char* programId, Connection* connection);
    int m_execPrgmSchedInfoSqlQuery(const char* programId, QUILB_rdoc* document, const char* method,
                                    Connection* connection);
    int m_getCRIDsForPrgm(const TCProgram* programme, std::string& out);
    int m_execSchedulesSqlQuery(QUILB_rdoc* document, const char* method, Connection* connection);
    int m_execSchedInfoSqlQuery(const char* scheduleId, QUILB_rdoc* document, const char* method,
                                Connection* connection);
    int m_SendSQLCmd(const QUILB_rstr_query* query, Connection* connection, QUILB_rdoc* document);
    // The statement's current row as members of node (EpgRowFormat).
    int m_output_sql_result(QUILB_rdoc_node* node, int kind, sqlite3_stmt* statement);

    // Dispatch checks and the schedule services' entries.
    int m_validateQueryParams(const QUILB_rstr_query* query);
    int m_validateQueryParamsFieldName(const std::string& name);
    int m_addSchedule(QUILB_rdoc* document, const char* method, const QUILB_rstr_query* query, char* body,
                      int bodyLength, char** locationSlot);
    int m_modifyPrgmSchedule(QUILB_rdoc* document, const char* method, const char* programId, char* body,
                             int bodyLength, char** locationSlot);
    int m_modifySchedule(QUILB_rdoc* document, const char* method, const char* scheduleId, char* body,
                         int bodyLength);

    // Schedule synchronisation and trimming.
    int m_removeDBSchedData(Connection* connection);
    int m_updateDBSchedData(Connection* connection);
    // The re-apply step for reminders already read (none without a manager).
    int m_applyReminders(CReminder* manager, const std::vector<CRemindInfo>& reminders,
                         Connection* connection);
    void m_insertSchedData(const std::vector<std::string>& values, Connection* connection);
    bool m_checkIfEventIsInDB(const std::string& channelId, const std::string& eventId,
                              const std::string& scheduleId, Connection* connection);
    void removeLastNProgramEntries(Connection* connection, int n);
    void m_deleteDBTable(const std::string& tableName, Connection* connection);

private:
    // The channel list's page (every row when pageMax is below 0): the
    // statement's rows, stepped through.
    int m_writeChannelPage(const std::string& sql, const EpgBinds& binds, QUILB_rdoc* document,
                           long long pageMax, long long pageStart, int selectCode, Connection* connection);
    // A programme list's page: its rows' order (EpgListOrder), then the
    // page's rows one by one. rows is the query from " FROM", sort its
    // ORDER BY (or empty).
    int m_writeProgrammePage(const std::string& select, const std::string& rows, const std::string& sort,
                             const EpgBinds& binds, QUILB_rdoc* document, long long pageMax,
                             long long pageStart, int selectCode, Connection* connection);
    int m_writeOneRow(const std::string& sql, const EpgBinds& binds, QUILB_rdoc* document, int kind,
                      Connection* connection, std::string* channelId);
    void m_swapInBuiltTable(const std::string& builtTable, Connection* connection);
    // Replaces the live database's content with the built one's, page by
    // page (under the guide's write lock: no reader is inside meanwhile).
    void m_copyInBuiltDatabase(Connection* built, Connection* live);
    // The change check and the rebuild it calls for (the caller holds the
    // check's lock).
    void m_checkAndRebuild();
};

// The longest text of the guide that the table keeps, in bytes: no name or
// title needs more, and the reading connections refuse values longer than
// their client statement limit. Longer texts are cut (texts made from them,
// such as identifiers, stay short).
const size_t kEpgMaxGuideTextBytes = 4096;
// Cuts text to what the table keeps, at a character boundary; true when it
// was cut.
bool epgKeepGuideText(std::string& text);
// The warning for texts that epgKeepGuideText cut, when there were any.
void epgLogCutGuideTexts(int count);

// The rows the channel list is made of: without a schedule, with a service
// type and with an antenna type.
extern const char* const kEpgChannelListRows;
// The CREATE VIEW text that the schema is derived from.
extern const char* const kEpgViewDefinition;
// The table's generation (GuideDbLock::generation): it moves with every
// rebuild and every synchronisation that wrote the schedule columns.
uint64_t epgTableGeneration();
// Seconds since 1970 of the last completed database build.
int64_t epgLastUpdateTime();
void epgSetLastUpdateTime(int64_t seconds);
// Paging parameters as the queries read them: 0 when valid (value set,
// -1 when absent), 400 when not.
int epgReadPaging(const EpgParams& params, long long& itemsMax, long long& itemsStart);
// Query parameters with both a name and a value, the last of a name winning.
EpgParams epgCollectParams(const QUILB_rstr_query* query);
// The class unit's logger.
const Container::Logger& epgLog();

#endif
