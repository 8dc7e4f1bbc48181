// Client SQL through the guide plug-in's gate: whatever the text, it either
// reads or is refused, and the guide table stays as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "Container.h"
#include "EpgAnswer.h"
#include "EpgSQLPluginVarnholt.h"
#include "EpgStatement.h"
#include "FuzzQuietLogs.h"
#include "QuilbDocument.h"

namespace {

std::string state(Connection* connection) {
    EpgStatement rows(
        connection,
        "SELECT count(*) || group_concat(ProgramName) || (SELECT group_concat(sql) FROM sqlite_master) "
        "FROM myView;");
    rows.next();
    const char* text = epgColumnText(rows.handle(), 0);
    return text ? text : "";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static EpgSQLPluginVarnholt plugin;
    static Container::SharedPtr<Connection> connection = [] {
        Container::SharedPtr<Connection> made = plugin.m_createSqlDB("");
        plugin.m_CreateDBTable("masterEPG", kEpgViewDefinition, nullptr, made.get());
        EpgStatement insert(made.get(),
                            "INSERT INTO myView (ChannelId, ProgramName, ScheduleId) VALUES (?, ?, '');");
        for (const char* name : {"News", "Film", "O'Brien"}) {
            insert.rebind({"cid-000-1", name});
            insert.run();
        }
        return made;
    }();
    static const std::string before = state(connection.get());

    std::string sql(reinterpret_cast<const char*>(data), size);
    sql = sql.substr(0, sql.find('\0'));
    char name[] = "sql";
    char* names[] = {name};
    char* values[] = {&sql[0]};
    QUILB_rstr_query query = {1, names, values};
    EpgAnswer answer(QUILB_RDOC_JSON);
    try {
        const int status = plugin.m_SendSQLCmd(&query, connection.get(), answer.document());
        if (status != 200 && status != 204 && status != 403) __builtin_trap();
        std::ostringstream printed;
        if (status != 403 && !answer.write(printed)) __builtin_trap();
    } catch (const Container::DomainException&) {
    }
    if (state(connection.get()) != before) __builtin_trap();
    return 0;
}
