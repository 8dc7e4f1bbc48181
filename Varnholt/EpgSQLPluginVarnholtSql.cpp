// SQL text building: select lists, filters (always bound, never written
// into the text), sorting, the URL names of columns, and the schema texts.
#include <cstdlib>

#include "EpgSQLPluginVarnholt.h"
#include "EpgSQLPluginVarnholtUtil.h"

namespace {

std::string joined(const std::vector<std::string>& items, const char* separator) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) out += (i ? separator : "") + items[i];
    return out;
}

}  // namespace

int EpgSQLPluginVarnholt::m_getSqlSelectCols(std::string& sql, const EpgParams& params, int kind) {
    sql += "SELECT ";
    const auto select = params.find("select");
    if (select != params.end()) {
        std::vector<std::string> columns;
        m_getColNamesFrmQueryParam(select->second, columns, kind);
        sql += joined(columns, ", ");
        return 4;
    }
    if (kind == 1) {
        sql +=
            " ChannelId, ChannelName, ChannelNumber, ChannelPath, AntennaType, ScrambledFlag, ServiceType ";
        return 1;
    }
    if (kind == 2) {
        sql +=
            " EventId, ProgramName, ChannelPath, ChannelName, ChannelNumber, AntennaType, ProgramStartTime, "
            "ProgramEndTime, ScrambledFlag";
        return 2;
    }
    sql += " * ";
    return 5;
}

int EpgSQLPluginVarnholt::m_getWhereConditions(std::map<std::string, std::string>& conditions,
                                               const EpgParams& params, int kind) {
    for (const auto& param : params) {
        const std::string& name = param.first;
        const char* column = nullptr;
        if (name == "name")
            column = kind == 1 ? "ChannelName" : kind == 2 ? "ProgramName" : nullptr;
        else if (name == "program_name")
            column = kind == 1 ? "ProgramName" : nullptr;
        else if (name == "channel_name")
            column = kind == 2 ? "ChannelName" : nullptr;
        else if (name == "channel_num")
            column = "ChannelNumber";
        else if (name == "antenna")
            column = "AntennaType";
        else if (name == "scrambled")
            column = "ScrambledFlag";
        else if (name == "service_type")
            column = "ServiceType";
        else if (name == "start")
            column = "ProgramStartTime";
        else if (name == "end")
            column = "ProgramEndTime";
        if (!column) continue;
        if (name == "start" || name == "end") {
            const int64_t seconds = t_get_UNIX_from_ISO8601(param.second.c_str(), nullptr);
            epgLog().trace(name == "start" ? "WHERE Start int time: %lld" : "WHERE end int time: %lld",
                           static_cast<long long>(seconds));
            conditions[column] = std::to_string(seconds);
        } else {
            conditions[column] = param.second;
        }
    }
    return 0;
}

int EpgSQLPluginVarnholt::m_getSqlWhereConditions(std::string& sql, const EpgParams& params, int kind,
                                                  EpgBinds& binds) {
    std::map<std::string, std::string> conditions;
    m_getWhereConditions(conditions, params, kind);
    if (conditions.empty()) return 1;
    sql += " WHERE ";
    bool first = true;
    for (const auto& condition : conditions) {
        const std::string& column = condition.first;
        if (!first) sql += "AND ";
        first = false;
        if (column == "ChannelName" || column == "ProgramName") {
            sql += "SEARCH_SCORE(" + column + ",?)>0 ";
            binds.emplace_back(condition.second);
        } else if (column == "ProgramStartTime" || column == "ProgramEndTime") {
            sql += column + (column == "ProgramStartTime" ? ">=? " : "<=? ");
            binds.push_back(EpgSqlValue::number(std::strtoll(condition.second.c_str(), nullptr, 10)));
        } else {
            sql += column + "=? ";
            binds.emplace_back(condition.second);
        }
    }
    return 0;
}

int EpgSQLPluginVarnholt::m_getSqlSortConditions(std::string& sql, const EpgParams& params, int kind) {
    std::string sort;
    const auto by = params.find("sort");
    if (by != params.end()) {
        std::vector<std::string> columns;
        m_getColNamesFrmQueryParam(by->second, columns, kind);
        if (columns.size() == 1) sort = " ORDER BY " + columns[0];
    }
    const auto order = params.find("sort_order");
    if (order != params.end()) {
        if (order->second == "ascend")
            sort += " ASC";
        else if (order->second == "descend")
            sort += " DESC";
    }
    sql += sort;
    return 0;
}

void EpgSQLPluginVarnholt::m_getColNamesFrmQueryParam(const std::string& text,
                                                      std::vector<std::string>& columns, int kind) {
    if (text.find("id") != std::string::npos) {
        if (kind == 1)
            columns.push_back("ChannelId");
        else if (kind == 2)
            columns.push_back("EventId");
    }
    const size_t name = text.find("name");
    if (name != std::string::npos && (name == 0 || text[name - 1] != '_')) {
        if (kind == 1)
            columns.push_back("ChannelName");
        else if (kind == 2)
            columns.push_back("ProgramName");
    }
    static const std::pair<const char*, const char*> kFields[] = {
        {"channel_name", "ChannelName"}, {"channel_num", "ChannelNumber"}, {"antenna", "AntennaType"},
        {"scrambled", "ScrambledFlag"},  {"service_type", "ServiceType"},  {"program_name", "ProgramName"},
        {"start", "ProgramStartTime"},   {"end", "ProgramEndTime"}};
    for (const auto& field : kFields)
        if (text.find(field.first) != std::string::npos) columns.push_back(field.second);
}

void EpgSQLPluginVarnholt::m_convertColNameToUrParam(const std::string& column, int kind, std::string& out) {
    struct Row {
        const char* column;
        const char* names[3];
    };
    static const Row kNames[] = {{"ChannelId", {"id", "channel_id", "channel_id"}},
                                 {"ChannelName", {"name", "channel_name", "channel_name"}},
                                 {"ChannelNumber", {"channel_num", "channel_num", "channel_num"}},
                                 {"ChannelPath", {"channel_path", "channel_path", "channel_path"}},
                                 {"AntennaType", {"antenna", "antenna", "antenna"}},
                                 {"ScrambledFlag", {"scrambled", "scrambled", "scrambled"}},
                                 {"ServiceType", {"service_type", "service_type", "service_type"}},
                                 {"EventId", {"program_id", "id", "program_id"}},
                                 {"ProgramName", {"program_name", "name", "program_name"}},
                                 {"ProgramStartTime", {"start", "start", "start"}},
                                 {"ProgramEndTime", {"end", "end", "end"}},
                                 {"ScheduleId", {"schedule_id", "schedule_id", "id"}},
                                 {"ScheduleType", {"status", "status", "status"}},
                                 {"Repeat", {"repeat", "repeat", "repeat"}}};
    const int index = kind == 1 ? 0 : kind == 2 ? 1 : 2;
    for (const Row& row : kNames) {
        if (column == row.column) {
            out = row.names[index];
            return;
        }
    }
    epgLog().warning("Could not convert column name.\n");
    out = column;
}

void EpgSQLPluginVarnholt::m_extractColsFrmQuery(const std::string& text, std::vector<std::string>& columns) {
    static const char* const kColumns[] = {
        "ChannelId",       "ChannelName",      "ChannelPath",    "ChannelNumber", "AntennaType",
        "ScrambledFlag",   "ServiceType",      "ThumbURI",       "EventId",       "ProgramName",
        "ProgramSynopsis", "ProgramStartTime", "ProgramEndTime", "ScheduleId",    "ScheduleType",
        "Repeat",          "ProgramCRID"};
    for (const char* column : kColumns) {
        const size_t at = text.find(column);
        if (at == std::string::npos) continue;
        const std::string name = column;
        const size_t after = at + name.size();
        if ((name == "ProgramStartTime" || name == "ProgramEndTime") && after < text.size() &&
            text[after] == '=')
            continue;
        columns.push_back(name);
    }
    if (text.find("AS SELECT * ") != std::string::npos)
        for (const char* column : kColumns) columns.push_back(column);
}

void EpgSQLPluginVarnholt::m_getViewNameFrmSql(const std::string& text, std::string& out) {
    const size_t keyword = text.find("VIEW");
    if (keyword == std::string::npos || keyword + 5 > text.size()) return;
    const size_t start = keyword + 5;
    size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.find(';', start);
    if (end == std::string::npos) return;
    out += text.substr(start, std::min<size_t>(end - start, 32));
}

void EpgSQLPluginVarnholt::m_formatCreateSql(const std::vector<std::string>& definitions, std::string& sql,
                                             const std::string& table) {
    sql += "CREATE TABLE " + table + " (" + joined(definitions, ", ") + ");";
}
