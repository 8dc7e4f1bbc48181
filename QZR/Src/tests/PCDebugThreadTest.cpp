#include "PCDebugThread.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "PCBinder.h"
#include "PCBinderLog.h"
#include "PCHandler.h"

// Outside any namespace, so that its type name is a plain length and text.
class PCDebugThreadTestProbe : public QZR0400::PCBinder {};

namespace {

std::string Command(uint32_t word, const std::string& payload) {
    std::string out(reinterpret_cast<const char*>(&word), 4);
    return out + payload;
}

std::string Words3(uint32_t a, uint32_t b, uint32_t c) {
    const uint32_t words[3] = {a, b, c};
    return std::string(reinterpret_cast<const char*>(words), sizeof words);
}

TEST(PCDebugThreadTest, DemangledNamesFollowTheLengthRule) {
    const struct {
        const char* mangled;
        const char* expected;  // null: no result
    } cases[] = {
        {"N7QZR040015PCHandlerNativeE", "QZR0400::PCHandlerNative"},
        {"7PCAlarm", "PCAlarm"},
        {"Nx", nullptr},
        {"N", nullptr},
        {"N9QZR", nullptr},                           // a length beyond the text
        {"99999999999999999999999PCAlarm", nullptr},  // a length that would wrap
        {"", ""},
    };
    for (const auto& one : cases) {
        SCOPED_TRACE(one.mangled);
        char out[64] = {};
        const size_t length = PCDebugThread::DemangleObjname(one.mangled, out, sizeof out);
        if (!one.expected) {
            EXPECT_EQ(0u, length);
            continue;
        }
        EXPECT_EQ(std::strlen(one.expected), length);
        EXPECT_STREQ(one.expected, out);
    }
    // The name never runs past the room given.
    char small[8] = {};
    EXPECT_EQ(0u, PCDebugThread::DemangleObjname("N7QZR040015PCHandlerNativeE", small, sizeof small));
}

TEST(PCDebugThreadTest, ChannelCommandsActOnTheBinderLogAndNameLiveBinders) {
    PCBinderLog::SetLevel(0, 3, 0);
    PCBinderLog::SetZQBinderFailFlag(false);
    char write[64];
    size_t size = 0;
    auto handle = [&](const std::string& read) {
        std::memset(write, 0x55, sizeof write);
        size = 0;
        return PCDebugThread::HandleCommand(read.data(), read.size(), write, sizeof write, &size);
    };
    EXPECT_EQ(PCDebugThread::RESET, handle(Command(0x8004721A, std::string(1, '\7'))));
    bool flag = false;
    PCBinderLog::GetZQBinderFailFlag(&flag);
    EXPECT_TRUE(flag);
    EXPECT_EQ(PCDebugThread::RESET, handle(Command(0x800C7214, Words3(0x81, 1, 2))));
    uint32_t module = 0, level = 0, verbosity = 0;
    PCBinderLog::GetLevel(&module, &level, &verbosity);
    EXPECT_EQ(0x81u, module);
    EXPECT_EQ(1u, level);
    EXPECT_EQ(2u, verbosity);

    const struct {
        uint32_t word;
        PCDebugThread::Next next;
    } plain[] = {
        {0x7216, PCDebugThread::NO_WRITE}, {0x7217, PCDebugThread::END}, {0x1234, PCDebugThread::UNCHANGED}};
    for (const auto& one : plain) EXPECT_EQ(one.next, handle(Command(one.word, "")));
    EXPECT_EQ(PCDebugThread::RESET, handle("ab"));  // no whole command word

    // A name: the reply word, the name and its terminator.
    PCDebugThreadTestProbe probe;
    ASSERT_EQ(PCDebugThread::REPLY, handle(Command(0x800C7218, Words3(0, 0, probe.LocalId()))));
    const char name[] = "PCDebugThreadTestProbe";
    ASSERT_EQ(4 + sizeof name, size);
    uint32_t word;
    std::memcpy(&word, write, 4);
    EXPECT_EQ(0x40046319u, word);
    EXPECT_EQ(0, std::memcmp(name, write + 4, sizeof name));
    PCHandler handler;
    const unsigned handlerId = static_cast<QZR0400::PCHandlerNative*>(handler.m_pImpl)->LocalId();
    ASSERT_EQ(PCDebugThread::REPLY, handle(Command(0x800C7218, Words3(0, 0, handlerId))));
    EXPECT_STREQ("QZR0400::PCHandlerNative", write + 4);

    // Ids of no live binder, and short requests, get no reply at all.
    unsigned goneId;
    {
        PCDebugThreadTestProbe gone;
        goneId = gone.LocalId();
    }
    for (const std::string& request : {Command(0x800C7218, Words3(0, 0, goneId)),
                                       Command(0x800C7218, Words3(0, 0, 0)), Command(0x800C7218, "abcd")}) {
        EXPECT_EQ(PCDebugThread::RESET, handle(request));
        EXPECT_EQ(0u, size);
    }
    // A reply that does not fit the write buffer is not made.
    size = 0;
    const std::string request = Command(0x800C7218, Words3(0, 0, handlerId));
    EXPECT_EQ(PCDebugThread::RESET,
              PCDebugThread::HandleCommand(request.data(), request.size(), write, 10, &size));
    PCBinderLog::SetLevel(0, 3, 0);
    PCBinderLog::SetZQBinderFailFlag(false);
}

}  // namespace
