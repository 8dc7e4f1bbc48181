#include "TelnetInputParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HexText.h"

namespace quorvex {
namespace net {
namespace {

// An item as "KIND level text" (hasAreas shown as "+" before the text).
std::string describe(const TelnetInputParser::Item& item) {
    static const char* const kinds[] = {"HELLO", "LEVEL", "RAW", "TRACE", "COMMAND", "RAW_INPUT", "END_RAW"};
    std::string text = kinds[item.kind];
    if (item.kind == TelnetInputParser::HELLO || item.kind == TelnetInputParser::LEVEL)
        text += " " + std::to_string(item.level);
    if (item.hasAreas) text += " +";
    if (!item.text.empty()) text += " " + item.text;
    return text;
}

// Feeds each read in turn and collects every item after each.
std::vector<std::string> run(TelnetInputParser& parser, const std::vector<std::string>& reads) {
    std::vector<std::string> items;
    TelnetInputParser::Item item;
    for (const std::string& read : reads) {
        EXPECT_TRUE(parser.append(read.data(), read.size()));
        while (parser.next(item)) items.push_back(describe(item));
    }
    return items;
}

struct Case {
    const char* name;
    std::vector<std::string> reads;
    std::vector<std::string> items;
    bool rawAfter;
    size_t pendingAfter;
};

TEST(TelnetInputParserTest, ReadsTheConsoleRequests) {
    using std::string;
    const Case cases[] = {
        {"CR LF, LF and CR each end one line",
         {"/level\r\n/level\n/level\r/level info\r\n"},
         {"LEVEL 0", "LEVEL 0", "LEVEL 0", "LEVEL 30"},
         false,
         0},
        {"a line in pieces", {"/lev", "el de", "bug\r", "\n"}, {"LEVEL 20"}, false, 0},
        {"no terminator yet", {"/level info"}, {}, false, 11},
        {"hello with a level word and areas",
         {"ClientHello debug HTTP,dns\n"},
         {"HELLO 20 HTTP,dns"},
         false,
         0},
        {"hello with every level word",
         {"ClientHello trace \nClientHello info x\nClientHello warn \nClientHello error "
          "y\nClientHello fatal \n"},
         {"HELLO 10", "HELLO 30 x", "HELLO 40", "HELLO 50 y", "HELLO 60"},
         false,
         0},
        {"hello: a level word needs its space",
         {"ClientHello debug\nClientHello debugHTTP\nClientHello \n"},
         {"HELLO 0 debug", "HELLO 0 debugHTTP", "HELLO 0"},
         false,
         0},
        {"hello without its space is a command", {"ClientHello\n"}, {"COMMAND ClientHello"}, false, 0},
        {"level words after the space, by their first letters",
         {"/level trace\n/level informative\n/levelinfo\n/level bogus\n/level  info\n"},
         {"LEVEL 10", "LEVEL 30", "LEVEL 0", "LEVEL 0", "LEVEL 0"},
         false,
         0},
        {"trace alone, empty and with areas",
         {"/trace\n/trace \n/trace HTTP,-SSL\n/tracex\n"},
         {"TRACE", "TRACE +", "TRACE + HTTP,-SSL", "TRACE"},
         false,
         0},
        {"anything else is a console command",
         {"/threads all\nhello\n"},
         {"COMMAND /threads all", "COMMAND hello"},
         false,
         0},
        {"raw mode takes everything up to a slash",
         {"/raw\nab", "\x1b[A", "\r\n"},
         {"RAW", "RAW_INPUT ab", "RAW_INPUT \x1b[A", "RAW_INPUT \r\n"},
         true,
         0},
        {"a slash ends raw mode; a line after it is a command",
         {"/raw\n", "cd//level info\n"},
         {"RAW", "END_RAW cd", "LEVEL 30"},
         false,
         0},
        {"a slash alone ends raw mode", {"/raw\n", "/"}, {"RAW", "END_RAW"}, false, 0},
        {"raw mode begins by the first letters", {"/rawness\nx"}, {"RAW", "RAW_INPUT x"}, true, 0},
        {"a NUL drops the rest of its read",
         {"/level info", std::string("\0junk\n", 6), "\n"},
         {"LEVEL 30"},
         false,
         0},
        {"telnet commands from the client are text",
         {"\xff\xfb\x01/level\n", "/raw\n", "\xff\xfd\x03"},
         {"COMMAND \xff\xfb\x01/level", "RAW", "RAW_INPUT \xff\xfd\x03"},
         true,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TelnetInputParser parser;
        EXPECT_EQ(c.items, run(parser, c.reads));
        EXPECT_EQ(c.rawAfter, parser.rawMode());
        EXPECT_EQ(c.pendingAfter, parser.pending());
    }
}

TEST(TelnetInputParserTest, OptionBytesAreTheTelnetNegotiations) {
    EXPECT_EQ("fffd22fffb01", test::hex(TelnetInputParser::RAW_BEGIN));
    EXPECT_EQ("fffb22fffd01fffc03", test::hex(TelnetInputParser::RAW_END));
}

TEST(TelnetInputParserTest, RefusesALineThatNeverEnds) {
    TelnetInputParser parser;
    const std::string block(1023, 'x');
    size_t added = 0;
    while (parser.append(block.data(), block.size())) added += block.size();
    EXPECT_LE(added, TelnetInputParser::kMaxInput);
    EXPECT_GT(added + block.size(), TelnetInputParser::kMaxInput);
    EXPECT_EQ(added, parser.pending());
    TelnetInputParser::Item item;
    EXPECT_FALSE(parser.next(item));
    // The refused read left the input as it was.
    EXPECT_TRUE(parser.append("\n", 1));
    ASSERT_TRUE(parser.next(item));
    EXPECT_EQ(added, item.text.size());
}

}  // namespace
}  // namespace net
}  // namespace quorvex
