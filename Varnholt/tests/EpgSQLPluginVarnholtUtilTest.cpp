#include "EpgSQLPluginVarnholtUtil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "EpgTestHarness.h"

namespace {

std::string taken(char* text) {
    std::string value = text ? text : "(absent)";
    std::free(text);
    return value;
}

void setZone(int minutes, bool dst) {
    epgtest::tv("{\"cmd\":\"clock\",\"zone_minutes\":" + std::to_string(minutes) +
                ",\"dst\":" + (dst ? "true" : "false") + "}");
}

TEST(EpgIdentifiers, FormsOfChannelProgrammeAndScheduleIdentifiers) {
    EXPECT_EQ(taken(t_get_channel_id(2, 7, 0)), "cid-002-7");
    EXPECT_EQ(taken(t_get_channel_id(2, 7, 1)), "cid-002-7-1");
    EXPECT_EQ(taken(t_get_channel_id(2, 7, -1)), "cid-002-7");
    EXPECT_EQ(taken(t_get_channel_id(2, 7, 65535)), "cid-002-7");  // a minor of -1 as unsigned 16 bits
    EXPECT_EQ(taken(t_get_program_id2(0, 11, -1, 513)), "pid-000-11-1-513");
    EXPECT_EQ(taken(t_get_program_id2(0, 11, 0, 513)), "pid-000-11-0-513");
    // Cut to the buffer sizes of the web service.
    EXPECT_EQ(taken(t_get_program_id2(123456, 32767, 32767, 2147483647)), "pid-123456-32767-32767-21");

    TCChannel channel;
    channel.Fill(0, 5, 0, true, false, 1, 0, 0, "");
    EXPECT_EQ(taken(t_get_channel_num(&channel)), "5");
    channel.Fill(0, 5, 2, true, false, 1, 0, 0, "");
    EXPECT_EQ(taken(t_get_channel_num(&channel)), "5-2");
    EXPECT_EQ(taken(t_get_channel_path(&channel)), "/ws/epg2/channels/cid-000-5-2");
    channel.Fill(0, 5, 2, true, false, 300, 0, 0, "");
    EXPECT_EQ(taken(t_get_channel_service_type(&channel)), "UNKNOWN");
    channel.Fill(0, 5, 2, true, false, 0x102, 0, 0, "");  // the low 8 bits name it
    EXPECT_EQ(taken(t_get_channel_service_type(&channel)), "RADIO");

    CRemindInfo reminder;
    reminder.SetUID(42);
    EXPECT_EQ(taken(t_get_schedule_id(&reminder)), "sch_id_42");
}

TEST(EpgIdentifiers, TvModesStatusesAndRepeats) {
    EXPECT_EQ(t_get_tvmode_from_name("cable"), 1);
    EXPECT_EQ(t_get_tvmode_from_name("CS"), 23);
    EXPECT_EQ(t_get_tvmode_from_name("NOWHERE"), -1);
    EXPECT_EQ(t_get_tvmode_from_name(nullptr), -1);
    EXPECT_EQ(taken(t_get_name_from_tvmode(14)), "(absent)");
    EXPECT_EQ(taken(t_get_name_from_tvmode(22)), "BS");
    EXPECT_EQ(t_get_srctype_from_tvmode(3), 7);
    EXPECT_EQ(t_get_srctype_from_tvmode(21), -1);

    const std::pair<int, const char*> statuses[] = {{0, "VIEW"},      {1, "RECORD"},  {2, "RECORD"},
                                                    {3, "RECORDING"}, {4, "NONE"},    {6, "RECORD"},
                                                    {9, "RECORD"},    {10, "RECORD"}, {11, "NONE"}};
    for (const auto& status : statuses)
        EXPECT_EQ(taken(t_get_schedule_status_str(status.first)), status.second);

    struct RepeatCase {
        const char* text;
        int type;
        int mask;
    };
    const RepeatCase repeats[] = {
        {"ONCE", 0, 0},     {"once", 0, 0},     {"EVERYDAY", 1, 0}, {"mon|tue|wed|thu|fri", 2, 62},
        {"sat|sun", 3, 65}, {"MON|WED", 4, 10}, {"SERIES", 5, 0},   {"", 5, 0},
        {nullptr, 5, 0}};
    for (const RepeatCase& c : repeats) {
        unsigned char mask = 99;
        EXPECT_EQ(t_get_repeat_type(c.text, &mask), c.type) << (c.text ? c.text : "null");
        EXPECT_EQ(mask, c.mask) << (c.text ? c.text : "null");
    }

    const std::pair<int, const char*> repeatTexts[] = {
        {0, "ONCE"}, {1, "EVERYDAY"}, {2, "MON|TUE|WED|THU|FRI"}, {3, "SAT|SUN"}, {5, "(absent)"}};
    for (const auto& repeat : repeatTexts) {
        CRemindInfo reminder;
        reminder.SetRepeat(repeat.first, 0);
        EXPECT_EQ(taken(t_get_schedule_repeat(&reminder)), repeat.second);
    }
    CRemindInfo days;
    days.SetRepeat(4, 1 | 8 | 64);
    EXPECT_EQ(taken(t_get_schedule_repeat(&days)), "SUN|WED|SAT");
    days.SetReserveType(9);
    EXPECT_EQ(taken(t_get_schedule_repeat(&days)), "SERIES");
}

TEST(EpgIso8601, ReadsTextsWithAZoneAndFlagsTheUnreadable) {
    struct Case {
        const char* text;
        bool valid;
        long long seconds;
    };
    const Case cases[] = {
        {"1970-01-02T09:00:00+09:00", true, 86400},
        {"1970-01-01T00:00:00Z", true, 0},
        {"1969-12-31T23:59:59Z", true, -1},  // a valid time, told apart from an error
        {"2013-05-06T10:20:30Z", true, 1367835630},
        {"2013-05-06T10:20:30.250Z", true, 1367835630},
        {"2013-05-06T10:20:30 09:00", true, 1367835630 - 9 * 3600},  // '+' decoded from a URL as a blank
        {"2013-05-06T10:20:30-0130", true, 1367835630 + 5400},
        {"2013/05/06 10:20:30z", true, 1367835630},
        {"2016-03-01T00:00:00Z", true, 1456790400},
        {"2038-01-19T03:14:08Z", true, 2147483648LL},  // past 32 bits
        {"2100-03-01T00:00:00Z", true, 4107542400LL},  // 2100 is no leap year
        {"2013-05-06T10:20:30", false, -1},
        {"2013-13-06T10:20:30Z", false, -1},
        {"2013-00-06T10:20:30Z", false, -1},
        {"2013-05-06T10:2", false, -1},
        {"20x3-05-06T10:20:30Z", false, -1},
        {"", false, -1},
        {nullptr, false, -1},
    };
    for (const Case& c : cases) {
        bool valid = !c.valid;
        const long long seconds = t_get_UNIX_from_ISO8601(c.text, &valid);
        EXPECT_EQ(valid, c.valid) << (c.text ? c.text : "null");
        if (c.valid) {
            EXPECT_EQ(seconds, c.seconds) << c.text;
        }
    }
}

TEST(EpgIso8601, WritesTheTvsLocalTimeWithItsWholeOffset) {
    struct Case {
        int zone;
        bool dst;
        long long seconds;
        const char* text;
    };
    const Case cases[] = {{540, false, 0, "1970-01-01T09:00:00+09:00"},
                          {-300, false, 0, "1969-12-31T19:00:00-05:00"},
                          // In daylight-saving time the offset names the hour too, so the
                          // text denotes the same instant.
                          {60, true, 0, "1970-01-01T02:00:00+02:00"},
                          {60, false, 8589934592LL, "2242-03-16T13:56:32+01:00"}};
    for (const Case& c : cases) {
        setZone(c.zone, c.dst);
        const std::string text = taken(t_get_ISO8601_from_UNIX(c.seconds));
        EXPECT_EQ(text, c.text);
        bool valid = false;
        EXPECT_EQ(t_get_UNIX_from_ISO8601(text.c_str(), &valid), c.seconds) << text;
        EXPECT_TRUE(valid);
    }
    setZone(60, false);
}

std::string utf8Of(const std::vector<uint16_t>& units, int count, int capacity, int* written = nullptr) {
    std::vector<unsigned char> out(static_cast<size_t>(capacity) + 4, 0xEE);
    const int n = t_conv_UTF16_to_UTF8(units.data(), count, out.data(), capacity);
    if (written) *written = n;
    EXPECT_EQ(out[static_cast<size_t>(n)], 0);  // always terminated, within the capacity
    EXPECT_LT(n, capacity);
    EXPECT_EQ(out[static_cast<size_t>(capacity)], 0xEE);
    return std::string(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(n));
}

TEST(EpgUtf16, PairsJoinAndLoneSurrogatesBecomeReplacementCharacters) {
    struct Case {
        std::vector<uint16_t> units;
        int count;
        int capacity;
        std::string utf8;
    };
    const Case cases[] = {
        {{'A', 0xE9, 0x20AC, 0}, -1, 64, "A\xC3\xA9\xE2\x82\xAC"},
        {{0xD83D, 0xDE00, 0}, -1, 64, "\xF0\x9F\x98\x80"},
        {{'a', 0xD800, 'b', 0},
         -1,
         64,
         "a\xEF\xBF\xBD"
         "b"},  // the letter after a lone high unit is kept
        {{0xDC00, 0xD800, 0}, -1, 64, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {{'x', 0xD83D, 0xDE00}, 2, 64, "x\xEF\xBF\xBD"},  // the pair is cut by the count
        {{'a', 'b', 0, 'c'}, -1, 64, "ab"},
        {{'a', 'b', 'c'}, 2, 64, "ab"},
        {{'a', 0x20AC, 'b', 0}, -1, 4, "a"},  // three bytes do not fit after one
        {{0xD83D, 0xDE00, 0}, -1, 4, ""},
        {{'a', 'b', 0}, -1, 1, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(utf8Of(c.units, c.count, c.capacity), c.utf8);
    unsigned char out[4];
    EXPECT_EQ(t_conv_UTF16_to_UTF8(nullptr, 1, out, 4), -1);
    EXPECT_EQ(t_conv_UTF16_to_UTF8(cases[0].units.data(), 1, out, 0), -1);
}

TEST(EpgUtf16, TvStringsEndAtTheirFirstLineBreakAndRoundTrip) {
    const std::string bytes = std::string("\0T\0V\0\n\0x", 8);
    unsigned char* buffer = static_cast<unsigned char*>(std::malloc(bytes.size()));
    std::memcpy(buffer, bytes.data(), bytes.size());
    EXPECT_EQ(taken(t_change_PirelStr_to_UTF8(buffer, static_cast<int>(bytes.size()), 1)), "TV");
    unsigned char odd[1] = {0};
    EXPECT_EQ(t_change_PirelStr_to_UTF8(odd, 1, 0), nullptr);

    const char* text = "Caf\xC3\xA9 \xF0\x9F\x98\x80 'quoted'";
    unsigned char* pirel = t_change_UTF8_to_PirelStr(text);
    ASSERT_NE(pirel, nullptr);
    int length = 0;
    while (pirel[length] || pirel[length + 1]) length += 2;
    EXPECT_EQ(taken(t_change_PirelStr_to_UTF8(pirel, length, 1)), text);

    uint16_t units[8];
    // A sequence cut by the count ends the conversion; stray continuation bytes are skipped.
    EXPECT_EQ(t_conv_UTF8_to_UTF16(reinterpret_cast<const unsigned char*>("\x80"
                                                                          "a\xC3\xA9"),
                                   3, units, 8),
              1);
    EXPECT_EQ(units[0], 'a');
    EXPECT_EQ(units[1], 0);
    // A four-byte character needs room for both units and the terminator.
    EXPECT_EQ(t_conv_UTF8_to_UTF16(reinterpret_cast<const unsigned char*>("\xF0\x9F\x98\x80"), -1, units, 2),
              0);
}

}  // namespace
