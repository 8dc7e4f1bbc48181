#include "CQoxBase.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <mutex>
#include <thread>
#include <tuple>

#include "AVObjectSimulator.h"
#include "HostLog.h"
#include "WaitFor.h"

namespace NSPlAVObject {
namespace {

using stagebox::test::AVObjectSimulator;
using stagebox::test::Command;

std::string wide(const std::u16string& units) {
    std::string reply = "U";
    reply.append(reinterpret_cast<const char*>(units.data()), units.size() * sizeof(char16_t));
    return reply;
}

bool logged(const std::string& text) {
    for (const std::string& line : npapihost::HostLog::instance().lines())
        if (line.find(text) != std::string::npos) return true;
    return false;
}

TEST(CQoxBaseReplies, IntegerReplies) {
    const struct {
        std::string reply;
        bool read;
        int value;
    } cases[] = {
        {"I42", true, 42},
        {"I-7x", true, -7},
        {"I", true, 0},
        {" I1", false, 99},
        {"A42", false, 99},
        {"E", false, 99},
        {"", false, 99},
        {"I  +15", true, 15},
        {"I99999999999", true, INT_MAX},
        {"I-99999999999", true, INT_MIN},
        {"I2147483647", true, INT_MAX},
        {"I-2147483648", true, INT_MIN},
    };
    for (const auto& c : cases) {
        int value = 99;
        EXPECT_EQ(c.read, CQoxBase::GetInteger(c.reply, &value)) << c.reply;
        EXPECT_EQ(c.value, value) << c.reply;
    }
}

TEST(CQoxBaseReplies, TextAndErrorReplies) {
    std::string text = "untouched";
    EXPECT_TRUE(CQoxBase::GetASCII("Ahello", text));
    EXPECT_EQ("hello", text);
    EXPECT_TRUE(CQoxBase::GetASCII(std::string("Aab\0cd", 6), text));
    EXPECT_EQ("ab", text);
    EXPECT_TRUE(CQoxBase::GetASCII("A", text));
    EXPECT_EQ("", text);
    text = "untouched";
    for (const char* other : {"E", "I5", "Uxx", ""}) {
        EXPECT_FALSE(CQoxBase::GetASCII(other, text)) << other;
        EXPECT_EQ("untouched", text);
    }
    EXPECT_TRUE(CQoxBase::IsError("E"));
    EXPECT_TRUE(CQoxBase::IsError("Eanything"));
    EXPECT_FALSE(CQoxBase::IsError("I0"));
    EXPECT_FALSE(CQoxBase::IsError(""));
    int value = 3;
    char buffer[8] = "keep";
    EXPECT_FALSE(CQoxBase::GetInteger("E", &value));
    EXPECT_FALSE(CQoxBase::GetUNICODE("E", buffer, sizeof(buffer)));
    EXPECT_EQ(3, value);
    EXPECT_STREQ("keep", buffer);
}

TEST(CQoxBaseReplies, TextCopiesStayInTheirBuffer) {
    char buffer[6];
    std::memset(buffer, 'x', sizeof(buffer));
    EXPECT_TRUE(CQoxBase::GetASCII("Ahello", buffer, 6));
    EXPECT_STREQ("hello", buffer);
    std::memset(buffer, 'x', sizeof(buffer));
    EXPECT_FALSE(CQoxBase::GetASCII("Ahello!", buffer, 6));
    EXPECT_EQ(std::string(6, 'x'), std::string(buffer, 6));
    EXPECT_FALSE(CQoxBase::GetASCII("Ahello", nullptr, 6));
}

TEST(CQoxBaseReplies, WideReplies) {
    const struct {
        std::string reply;
        size_t room;
        bool read;
        std::string text;
    } cases[] = {
        {wide(u"hi") + std::string(2, '\0'), 1024, true, "hi"},
        // The last unit is the terminator: one that is missing costs a character.
        {wide(u"hi"), 1024, true, "h"},
        {wide(u"caf\u00e9\u20ac") + std::string(2, '\0'), 1024, true, "caf\xc3\xa9\xe2\x82\xac"},
        {wide(u"\U0001F600") + std::string(2, '\0'), 1024, true, "\xf0\x9f\x98\x80"},
        // An odd byte after the units is dropped with the terminator.
        {wide(u"ok") + std::string(2, '\0') + "z", 1024, true, "ok"},
        {std::string("U") + std::string(1, '\0'), 1024, true, ""},
        // No whole unit: refused rather than writing before the buffer.
        {"U", 1024, false, "keep"},
        {wide(std::u16string(1, char16_t(0xD800))) + std::string(2, '\0'), 1024, false, "keep"},
        {wide(std::u16string(600, u'\u00e9')) + std::string(2, '\0'), 2048, false, "keep"},
        {wide(u"hello") + std::string(2, '\0'), 5, false, "keep"},
        {wide(u"hello") + std::string(2, '\0'), 6, true, "hello"},
    };
    for (const auto& c : cases) {
        std::vector<char> out(c.room, 'x');
        std::strcpy(out.data(), "keep");
        EXPECT_EQ(c.read, CQoxBase::GetUNICODE(c.reply, out.data(), out.size())) << c.reply.size();
        EXPECT_EQ(c.text, std::string(out.data())) << c.reply.size();
    }
    EXPECT_FALSE(CQoxBase::GetUNICODE(wide(u"a") + std::string(2, '\0'), nullptr, 10));
}

// A framework client whose play-state events are written down.
class RecordingBase : public CQoxBase {
public:
    ~RecordingBase() override { Close(); }
    std::vector<std::tuple<int, int, int>> events() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    std::thread::id lastThread() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_thread;
    }

protected:
    void RuiCallback(int state, int error, int value) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.emplace_back(state, error, value);
        m_thread = std::this_thread::get_id();
    }

private:
    std::mutex m_mutex;
    std::vector<std::tuple<int, int, int>> m_events;
    std::thread::id m_thread;
};

TEST(CQoxBaseFramework, CommandFormsReachThePlugin) {
    AVObjectSimulator sim;
    ASSERT_TRUE(sim.started);
    RecordingBase base;
    EXPECT_EQ("E", base.Execute(nullptr, "Unknown", 5, "x", -1, 0));
    base.Execute(nullptr, "Second", "a", 2, 3, -4);
    base.Execute(nullptr, "Third", -2147483647 - 1, 0, 7, 2147483647);
    base.Execute(nullptr, "Fourth", "p", "q", "", "s");
    EXPECT_EQ("I1",
              base.ExecuteWithTenParameters("SetAppID", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10"));
    const std::vector<Command> expected = {
        {"Unknown", "5", "x", "-1", "0"},
        {"Second", "a", "2", "3", "-4"},
        {"Third", "-2147483648", "0", "7", "2147483647"},
        {"Fourth", "p", "q", "", "s"},
        {"SetAppID", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10"},
    };
    EXPECT_EQ(expected, sim.calls());
}

TEST(CQoxBaseFramework, EventsArriveAsNumbersOnTheLinkThread) {
    AVObjectSimulator sim;
    ASSERT_TRUE(sim.started);
    npapihost::HostLog::instance().clear();
    RecordingBase base;
    base.Execute("AllocObjMember", "1", "7", "7", "audio/mpeg");
    ASSERT_TRUE(sim.raise(7, 3, "12"));
    ASSERT_TRUE(quorvex::test::waitFor([&] { return !base.events().empty(); }, 10000));
    EXPECT_EQ(std::make_tuple(3, 12, 7), base.events()[0]);
    EXPECT_NE(std::this_thread::get_id(), base.lastThread());
    // Texts that are no numbers count as 0.
    EXPECT_EQ(1, base.OnEvent(3, "12", "abc"));
    EXPECT_EQ(std::make_tuple(3, 12, 0), base.events().back());
    EXPECT_TRUE(logged("AVObject / 1.000 / AVObject"));
    EXPECT_TRUE(logged("type : 3, param1 : 12, param2 : 7"));
}

}  // namespace
}  // namespace NSPlAVObject
