// The growable buffer's capacity rule, its bounds and the view and table
// helpers under the HTTP layer.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "MemBuffer.h"
#include "UpnpErrors.h"

namespace quorvex {
namespace upnp {
namespace {

struct Buffer {
    Buffer() { membuffer_init(&m); }
    ~Buffer() { membuffer_destroy(&m); }
    std::string text() const { return m.buf ? std::string(m.buf, m.length) : std::string(); }
    bool terminated() const { return !m.buf || m.buf[m.length] == 0; }
    membuffer m;
};

TEST(MemBuffer, GrowsByTheStepOrTheAddedLengthAndShrinksOnlyPastOneStep) {
    Buffer b;
    // Each step appends (or deletes from the end) and gives the capacity.
    const struct {
        int append;  // bytes appended, or deleted when negative
        size_t capacity;
    } steps[] = {{1, 5}, {10, 15}, {4, 15}, {-3, 15}, {-9, 8}, {2, 8}};
    for (const auto& step : steps) {
        if (step.append > 0)
            ASSERT_EQ(0, membuffer_append(&b.m, std::string(step.append, 'x').data(), step.append));
        else
            membuffer_delete(&b.m, b.m.length + step.append, -step.append);
        EXPECT_EQ(step.capacity, b.m.capacity) << "after " << step.append << ", length " << b.m.length;
        EXPECT_TRUE(b.terminated());
    }
}

TEST(MemBuffer, InsertAndDeleteKeepTheBoundsAndTheZeroByte) {
    Buffer b;
    ASSERT_EQ(0, membuffer_assign_str(&b.m, "abcde"));
    EXPECT_EQ(UPNP_E_OUTOF_BOUNDS, membuffer_insert(&b.m, "x", 1, 6));
    EXPECT_EQ("abcde", b.text());
    EXPECT_EQ(0, membuffer_insert(&b.m, nullptr, 3, 0));
    EXPECT_EQ(0, membuffer_insert(&b.m, "XY", 2, 5));
    EXPECT_EQ(0, membuffer_insert(&b.m, "12", 2, 0));
    EXPECT_EQ("12abcdeXY", b.text());
    membuffer_delete(&b.m, 2, 2);
    EXPECT_EQ("12cdeXY", b.text());
    // More than remains: up to the end.
    membuffer_delete(&b.m, 3, 10);
    EXPECT_EQ("12c", b.text());
    EXPECT_TRUE(b.terminated());
    membuffer_delete(&b.m, 9, 1);  // beyond the length: left alone
    EXPECT_EQ("12c", b.text());
}

TEST(MemBuffer, DestroyResetsTheStepAndDetachHandsTheBytesOver) {
    Buffer b;
    b.m.size_inc = 70;
    ASSERT_EQ(0, membuffer_append_str(&b.m, "abc"));
    EXPECT_EQ(70u, b.m.capacity);
    membuffer_destroy(&b.m);
    EXPECT_EQ(5u, b.m.size_inc);
    ASSERT_EQ(0, membuffer_assign_str(&b.m, "hello"));
    char* bytes = membuffer_detach(&b.m);
    EXPECT_STREQ("hello", bytes);
    EXPECT_EQ(nullptr, b.m.buf);
    EXPECT_EQ(0u, b.m.length);
    membuffer_attach(&b.m, bytes, 5);
    EXPECT_EQ("hello", b.text());
    EXPECT_EQ(0, membuffer_assign(&b.m, nullptr, 4));
    EXPECT_EQ(nullptr, b.m.buf);
}

TEST(MemBuffer, ViewsCompareOverTheirLength) {
    char pos[] = "POSTX";
    const memptr view{pos, 3};
    EXPECT_EQ(-1, memptr_cmp(&view, "POST"));
    EXPECT_EQ(0, memptr_cmp(&view, "POS"));
    EXPECT_GT(memptr_cmp(&view, "PO"), 0);
    EXPECT_LT(memptr_cmp(&view, "PPS"), 0);
    EXPECT_EQ(0, memptr_cmp_nocase(&view, "pos"));
    EXPECT_NE(0, memptr_cmp(&view, "pos"));
}

TEST(MemBuffer, TablesAreSearchedByBisectionInTheirOrder) {
    const str_int_entry table[] = {{"HOST", 7}, {"MAN", 12}, {"MX", 13}, {"NT", 14}, {"ST", 20}};
    const struct {
        const char* name;
        int caseSensitive;
        int index;
    } cases[] = {{"HOST", 1, 0}, {"MX", 1, 2}, {"ST", 1, 4},   {"mx", 1, -1},
                 {"mx", 0, 2},   {"M", 0, -1}, {"MXX", 0, -1}, {"", 0, -1}};
    for (const auto& c : cases)
        EXPECT_EQ(c.index, map_str_to_int(c.name, strlen(c.name), table, 5, c.caseSensitive)) << c.name;
    EXPECT_EQ(3, map_int_to_str(14, table, 5));
    EXPECT_EQ(-1, map_int_to_str(99, table, 5));
    EXPECT_EQ(-1, map_int_to_str(7, table, 0));
}

TEST(MemBuffer, LineCopiesAreCutToTheirFields) {
    const std::string longText(500, 'a');
    char line[LINE_SIZE];
    char name[NAME_SIZE];
    linecopylen(line, longText.c_str(), 500);
    EXPECT_EQ(179u, strlen(line));
    linecopylen(line, "abcdef", 3);
    EXPECT_STREQ("abc", line);
    linecopy(line, longText.c_str());
    EXPECT_EQ(179u, strlen(line));
    namecopy(name, longText.c_str());
    EXPECT_EQ(255u, strlen(name));
    char* copy = str_alloc("abcdef", 4);
    EXPECT_STREQ("abcd", copy);
    free(copy);
}

}  // namespace
}  // namespace upnp
}  // namespace quorvex
