#include "QuilbUri.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> parts(const char* text) {
    std::vector<std::string> out;
    QUILB_rstr_path* path = QUILB_rstr_uri_parse_path(text, -1);
    if (!path) return {"(none)"};
    for (int i = 0; i < path->count; ++i) out.push_back(path->parts[i]);
    QUILB_rstr_uri_delete_path(path);
    return out;
}

std::vector<std::string> pairs(const char* text, int length = -1) {
    std::vector<std::string> out;
    QUILB_rstr_query* query = QUILB_rstr_uri_parse_query(text, length);
    if (!query) return {"(none)"};
    for (int i = 0; i < query->count; ++i)
        out.push_back(std::string(query->names[i]) +
                      (query->values[i] ? "=" + std::string(query->values[i]) : "|"));
    QUILB_rstr_uri_delete_query(query);
    return out;
}

TEST(QuilbUri, PathsSplitAtSlashesAndDecodeEachPart) {
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"epg2/channels", {"epg2", "channels"}},
        {"/epg2//channels/", {"epg2", "channels"}},
        {"epg2/a%2Fb", {"epg2", "a/b"}},
        {"epg2/a+b", {"epg2", "a+b"}},  // '+' is a blank only in queries
        {"epg2/%zz%4", {"epg2", "%zz%4"}},
        {"epg2/%00", {"(none)"}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(parts(c.first), c.second) << c.first;
    std::string many;
    for (int i = 0; i < 65; ++i) many += "/x";
    EXPECT_EQ(parts(many.c_str()), std::vector<std::string>{"(none)"});
    EXPECT_EQ(QUILB_rstr_uri_parse_path(nullptr, -1), nullptr);
    QUILB_rstr_uri_delete_path(nullptr);
}

TEST(QuilbUri, QueriesDecodePlusAndEscapesAndKeepOrder) {
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"a=1&b=2&a=3", {"a=1", "b=2", "a=3"}},
        {"name=late+show&start=2013-05-06T10:20:30+09:00",
         {"name=late show", "start=2013-05-06T10:20:30 09:00"}},
        {"sql=SELECT%20*%20FROM%20t%3B", {"sql=SELECT * FROM t;"}},
        {"flag&empty=&=v", {"flag|", "empty=", "=v"}},
        {"&&a=1&", {"a=1"}},
        {"a=%00", {"(none)"}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(pairs(c.first), c.second) << c.first;
    EXPECT_EQ(pairs("a=1&b=2", 3), std::vector<std::string>{"a=1"});
    std::string many;
    for (int i = 0; i < 257; ++i) many += "a=1&";
    EXPECT_EQ(pairs(many.c_str()), std::vector<std::string>{"(none)"});
}

}  // namespace
