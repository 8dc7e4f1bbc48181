// An answer whose rows are printed as they are read prints byte for byte as
// the whole document would with every row in its list, in both formats,
// whatever the rows hold: texts each format escapes, bytes that are not
// UTF-8, NULL, booleans, times, names that are not XML names, two columns
// of one name, and texts longer than a piece.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "EpgAnswer.h"
#include "EpgRowFormat.h"

namespace {

std::string print(QUILB_rdoc* document, int format) {
    char* text = nullptr;
    size_t length = 0;
    if (QUILB_rdoc_print_opt(document, format, &text, &length, 1) != 0) return "(not printed)";
    const std::string printed(text, length);
    std::free(text);
    return printed;
}

// A table of rows of the shapes answers carry; every big-th row has a text
// longer than a piece of the answer.
class Rows {
public:
    Rows(int rows, int big) {
        sqlite3_open(":memory:", &m_db);
        sqlite3_exec(m_db,
                     "CREATE TABLE t (ChannelId, ProgramName, ScrambledFlag, ProgramStartTime, Repeat, "
                     "ChannelPath);",
                     nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(m_db, "INSERT INTO t VALUES (?,?,?,?,?,?);", -1, &insert, nullptr);
        for (int row = 0; row < rows; ++row) {
            // Most rows plain, as a guide's are; the others with what the
            // formats escape.
            const std::string name =
                row % 3 ? "Programme " + std::to_string(row) + " (live) 'quoted' #1"
                        : "Programme " + std::to_string(row) + " <&> \"quoted\" \x01\t\r\n\x7f\xc3\xa9\xff\\";
            const std::string path =
                big && row % big == 0 ? std::string(70000, static_cast<char>('a' + row % 26)) : "/ws/epg2/x";
            sqlite3_bind_text(insert, 1, ("cid-000-" + std::to_string(row)).c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 2, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 3, row % 2 ? "true" : "false", -1, SQLITE_STATIC);
            if (row % 4 == 1)
                sqlite3_bind_null(insert, 4);
            else
                sqlite3_bind_int64(insert, 4, 1780000000LL + 1800LL * row);
            if (row % 5 == 2)
                sqlite3_bind_text(insert, 5, "ONCE", -1, SQLITE_STATIC);
            else
                sqlite3_bind_null(insert, 5);
            sqlite3_bind_text(insert, 6, path.c_str(), static_cast<int>(path.size()), SQLITE_TRANSIENT);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
    }
    ~Rows() { sqlite3_close(m_db); }
    // A statement over the rows: the programme columns, a start from a
    // text and two columns of one URL name; with oddName, a name that is
    // not an XML name too, which leaves every row to the server's printer.
    sqlite3_stmt* select(bool oddName) const {
        sqlite3_stmt* statement = nullptr;
        const std::string sql =
            std::string(
                "SELECT ProgramName, ChannelId, ScrambledFlag, ProgramStartTime, Repeat, ChannelPath, ") +
            (oddName ? "ChannelId AS \"not an XML name\", " : "") +
            "'1780000000' AS \"end\", ChannelPath AS ChannelName, ProgramName AS ChannelName FROM t;";
        sqlite3_prepare_v2(m_db, sql.c_str(), -1, &statement, nullptr);
        return statement;
    }

private:
    sqlite3* m_db = nullptr;
};

const std::vector<EpgRowFormat::Extra> kExtras = {{"thumb_uri", "/ws/epg2/images/placeholder.png"},
                                                  {"category", "TBD"}};

// The list as a tree, a member after it, printed whole.
std::string whole(int format, const Rows& rows, bool oddName, int count, size_t& listBytes) {
    QUILB_rdoc* document = QUILB_rdoc_create_root();
    QUILB_rdoc_node* list = QUILB_rdoc_create_list(document);
    QUILB_rdoc_add_object(document, "items", list);
    QUILB_rdoc_add_integer(document, "items_total", count);
    const size_t empty = print(document, format).size();
    sqlite3_stmt* statement = rows.select(oddName);
    const EpgRowFormat rowFormat(statement, 2, kExtras);
    while (sqlite3_step(statement) == SQLITE_ROW) {
        QUILB_rdoc_node* item = QUILB_rdoc_create_object(document);
        QUILB_rdoc_add_object(list, nullptr, item);
        rowFormat.addTo(item, statement);
    }
    sqlite3_finalize(statement);
    const std::string printed = print(document, format);
    listBytes = printed.size() - empty;
    QUILB_rdoc_destroy(document);
    return printed;
}

TEST(EpgAnswer, PrintsAsTheWholeDocumentWould) {
    for (const int format : {QUILB_RDOC_JSON, QUILB_RDOC_XML})
        for (const int count : {0, 1, 2, 3, 64, 300})
            for (const int big : {0, 7})
                for (const bool oddName : {false, true}) {
                    const std::string label = std::to_string(format) + "/" + std::to_string(count) + "/" +
                                              std::to_string(big) + "/" + std::to_string(oddName);
                    const Rows rows(count, big);
                    size_t listBytes = 0;
                    const std::string expected = whole(format, rows, oddName, count, listBytes);
                    EpgAnswer answer(format);
                    ASSERT_TRUE(answer.beginList("items")) << label;
                    EXPECT_FALSE(answer.beginList("items")) << label;
                    sqlite3_stmt* statement = rows.select(oddName);
                    const EpgRowFormat rowFormat(statement, 2, kExtras);
                    while (sqlite3_step(statement) == SQLITE_ROW)
                        ASSERT_TRUE(answer.addRow(rowFormat, statement)) << label;
                    EXPECT_EQ(answer.listBytes(), listBytes) << label;
                    QUILB_rdoc_add_integer(answer.document(), "items_total", count);
                    EXPECT_EQ(answer.bytes(), expected.size()) << label;
                    sqlite3_reset(statement);
                    ASSERT_EQ(sqlite3_step(statement), count ? SQLITE_ROW : SQLITE_DONE);
                    EXPECT_FALSE(count && answer.addRow(rowFormat, statement)) << label;
                    sqlite3_finalize(statement);
                    std::ostringstream out;
                    ASSERT_TRUE(answer.write(out)) << label;
                    EXPECT_TRUE(out.str() == expected) << label << ": " << out.str().substr(0, 300) << "\n"
                                                       << expected.substr(0, 300);
                    // Its pieces went out with the first print.
                    EXPECT_FALSE(answer.write(out)) << label;
                }
}

TEST(EpgAnswer, IsFoundByItsDocumentOnItsThreadOnly) {
    EpgAnswer outer(QUILB_RDOC_JSON);
    EXPECT_EQ(EpgAnswer::of(outer.document()), &outer);
    {
        EpgAnswer inner(QUILB_RDOC_XML);
        EXPECT_EQ(EpgAnswer::of(inner.document()), &inner);
        EXPECT_EQ(EpgAnswer::of(outer.document()), nullptr);
    }
    EXPECT_EQ(EpgAnswer::of(outer.document()), &outer);
    EXPECT_EQ(EpgAnswer::of(nullptr), nullptr);
    // Without a list it prints as its document.
    QUILB_rdoc_add_integer(outer.document(), "n", 1);
    std::ostringstream out;
    ASSERT_TRUE(outer.write(out));
    EXPECT_EQ(out.str(), "{\"n\":1}");
}

}  // namespace
