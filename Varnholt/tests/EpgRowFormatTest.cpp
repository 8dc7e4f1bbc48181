// A row format prints a row itself only when each of its texts prints as
// itself, and then as the server's printer prints the same members.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdlib>
#include <string>

#include "EpgRowFormat.h"

namespace {

class OneRow {
public:
    explicit OneRow(const std::string& select) {
        sqlite3_open(":memory:", &m_db);
        sqlite3_prepare_v2(m_db, select.c_str(), -1, &m_statement, nullptr);
        m_row = sqlite3_step(m_statement) == SQLITE_ROW;
    }
    ~OneRow() {
        sqlite3_finalize(m_statement);
        sqlite3_close(m_db);
    }
    sqlite3_stmt* statement() const { return m_statement; }
    bool row() const { return m_row; }

private:
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_statement = nullptr;
    bool m_row = false;
};

// The row as the server prints it as the one element of a list.
std::string printedAlone(const EpgRowFormat& format, sqlite3_stmt* statement, int documentFormat) {
    QUILB_rdoc* document = QUILB_rdoc_create_root();
    QUILB_rdoc_node* list = QUILB_rdoc_create_list(document);
    QUILB_rdoc_node* item = QUILB_rdoc_create_object(document);
    QUILB_rdoc_add_object(document, "items", list);
    QUILB_rdoc_add_object(list, nullptr, item);
    format.addTo(item, statement);
    char* text = nullptr;
    size_t length = 0;
    QUILB_rdoc_print_opt(document, documentFormat, &text, &length, 1);
    std::string printed(text, length);
    std::free(text);
    QUILB_rdoc_destroy(document);
    const std::string open = documentFormat == QUILB_RDOC_JSON ? "{\"items\":[" : "<items type=\"list\">";
    const std::string close = documentFormat == QUILB_RDOC_JSON ? "]}" : "</items></rdoc>";
    const size_t start = printed.find(open) + open.size();
    return printed.substr(start, printed.size() - close.size() - start);
}

TEST(EpgRowFormat, PrintsPlainRowsItselfAsThePrinterWould) {
    struct Case {
        const char* select;
        bool itself;
    };
    const Case cases[] = {
        {"SELECT 'News at one' AS ProgramName, 'true' AS ScrambledFlag, NULL AS Repeat, 1780000000 AS "
         "ProgramStartTime, 'cid-000-1' AS ChannelId",
         true},
        {"SELECT 'O''Brien (live) #1 ~' AS ProgramName, 'maybe' AS ScrambledFlag", true},
        // A boolean prints as true or false whatever its text.
        {"SELECT x'01' AS ScrambledFlag", true},
        {"SELECT 'News \"at\" one' AS ProgramName", false},
        {"SELECT 'a\\b' AS ProgramName", false},
        {"SELECT 'Tom & Jerry' AS ProgramName", false},
        {"SELECT '<b>' AS ProgramName", false},
        {"SELECT 'Caf' || char(233) AS ProgramName", false},
        {"SELECT 'Tab' || char(9) AS ProgramName", false},
        {"SELECT 'Del' || char(127) AS ProgramName", false},
        {"SELECT 'a' || x'00' || 'b' AS ProgramName", false},
        {"SELECT 1 AS \"not a name\"", false},
        {"SELECT 1 AS xmlish", false},
        {"SELECT 1 AS \"9lives\"", false},
    };
    for (const Case& c : cases) {
        const OneRow one(c.select);
        ASSERT_TRUE(one.row()) << c.select;
        const EpgRowFormat format(one.statement(), 2, {{"category", "TBD"}});
        for (const int documentFormat : {QUILB_RDOC_JSON, QUILB_RDOC_XML}) {
            std::string out = "before";
            EXPECT_EQ(format.print(out, documentFormat, one.statement()), c.itself) << c.select;
            if (c.itself)
                EXPECT_EQ(out, "before" + printedAlone(format, one.statement(), documentFormat)) << c.select;
            else
                EXPECT_EQ(out, "before") << c.select;
        }
    }
    // Fixed members that the formats escape leave every row to the printer.
    const OneRow one("SELECT 'plain' AS ProgramName");
    const EpgRowFormat format(one.statement(), 2, {{"category", "T&D"}});
    std::string out;
    EXPECT_FALSE(format.print(out, QUILB_RDOC_JSON, one.statement()));
}

TEST(EpgRowFormat, NamesColumnsByTheirUrlNamesInByteOrderTheLaterColumnWinning) {
    const OneRow one(
        "SELECT 'p' AS ProgramName, 'c' AS ChannelId, 'e' AS EventId, 'n' AS ChannelName, 'later' AS "
        "ChannelName");
    const EpgRowFormat format(one.statement(), 2);
    std::string out;
    ASSERT_TRUE(format.print(out, QUILB_RDOC_JSON, one.statement()));
    EXPECT_EQ(out, "{\"channel_id\":\"c\",\"channel_name\":\"later\",\"id\":\"e\",\"name\":\"p\"}");
}

}  // namespace
