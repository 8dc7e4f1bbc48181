#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "ControllerFixture.h"
#include "IVKControllerConnector.h"
#include "IVKControllerDevice.h"
#include "QzrTestSupport.h"
#include "ServedEventDevices.h"
#include "TempDir.h"
#include "WaitFor.h"

namespace {

using ivktest::Abs;
using ivktest::EventCallback;
using ivktest::EventWriter;
using ivktest::Key;
using ivktest::Sync;

std::vector<unsigned char> KeyBits(std::initializer_list<int> codes) {
    std::vector<unsigned char> bits(3072, 0);
    for (int code : codes) bits[code / 8] |= 1 << (code % 8);
    return bits;
}

// A connector over a FIFO standing in for the event node: the events are
// real kernel records; the capability queries fail as on a device without
// keys or axes.
class IVKControllerConnectorTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(mkfifo(node.c_str(), 0600), 0);
        snprintf(record.handler, sizeof record.handler, "%s", node.c_str());
        writer = std::make_unique<EventWriter>(node);
        ASSERT_TRUE(writer->ok());
    }
    quorvex::test::TempDir root;
    std::string node = root.path() + "/event0";
    _IVKDetailDevInfo record{};
    std::unique_ptr<EventWriter> writer;
};

TEST_F(IVKControllerConnectorTest, ButtonsAreNumberedAsAJoystickDriverWithGamepadsRenumbered) {
    struct Case {
        const char* name;
        std::vector<unsigned char> keys;
        std::vector<std::pair<int, int>> numbers;  // key code, button
    } cases[] = {
        {"gamepad with select",
         KeyBits({BTN_A, BTN_B, BTN_X, BTN_Y, BTN_START, BTN_MODE, BTN_SELECT, BTN_TL}),
         {{BTN_A, 0},
          {BTN_B, 1},
          {BTN_X, 2},
          {BTN_Y, 3},
          {BTN_TL, 4},
          {BTN_SELECT, 12},
          {BTN_START, 13},
          {BTN_MODE, 14},
          {BTN_THUMBL, 10},
          {BTN_THUMBR, 11},
          {BTN_C, -1}}},
        {"gamepad with back and select",
         KeyBits({BTN_A, BTN_B, BTN_X, BTN_Y, BTN_START, BTN_MODE, BTN_SELECT, BTN_BACK}),
         {{BTN_BACK, 12}, {BTN_SELECT, 4}}},
        {"joystick without mode",
         KeyBits({BTN_TRIGGER, BTN_THUMB, BTN_A, BTN_START, BTN_0}),
         {{BTN_TRIGGER, 0}, {BTN_THUMB, 1}, {BTN_A, 2}, {BTN_START, 3}, {BTN_0, 4}, {BTN_THUMBL, -1}}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        IVKControllerConnector connector(&record);
        connector.m_NumberButtons(test.keys.data(), static_cast<unsigned>(test.keys.size()));
        for (const auto& number : test.numbers)
            EXPECT_EQ(connector.m_NormalizeButtonCode(number.first), number.second)
                << std::hex << number.first;
        EXPECT_EQ(connector.m_NormalizeButtonCode(0xff), -1);
        EXPECT_EQ(connector.m_NormalizeButtonCode(0x160), -1);
    }
}

TEST_F(IVKControllerConnectorTest, AxisValuesMapOntoTheirNewRange) {
    struct Case {
        long value, minimum, maximum, newMinimum, newMaximum;
        float expected;
    } cases[] = {
        {128, 0, 255, -1, 1, 0.0039216f},
        {255, 0, 255, -1, 1, 1.0f},
        {-32768, -32768, 32767, -1, 1, -1.0f},
        {0, 0, 1023, 0, 1, 0.0f},
        {1023, 0, 1023, 0, 1, 1.0f},
        {5, 0, 0, -1, 1, 0.0f},
        // Values beyond the range the device gave are taken at its ends.
        {INT_MAX, -32768, 32767, -1, 1, 1.0f},
        {INT_MIN, -32768, 32767, -1, 1, -1.0f},
        {300, 0, 255, 0, 1, 1.0f},
        {INT_MAX, INT_MIN, INT_MAX, -1, 1, 1.0f},
        {INT_MIN, INT_MIN, INT_MAX, 0, 1, 0.0f},
    };
    for (const Case& test : cases) {
        const float got = IVKControllerConnector::m_ConvertToNewRange(test.value, test.minimum, test.maximum,
                                                                      test.newMinimum, test.newMaximum);
        EXPECT_TRUE(std::isfinite(got));
        EXPECT_NEAR(got, test.expected, 1e-6) << test.value << " in " << test.minimum << ".." << test.maximum;
    }
}

TEST_F(IVKControllerConnectorTest, ReadsDeliverOnlyButtonsAndAxesWithinTheCallersSlots) {
    IVKControllerConnector connector(&record);
    _IVKControllerEvent events[4] = {};
    int count = 7;
    EXPECT_EQ(connector.Read(events, sizeof events, count), IVK_ERR_NOT_FOUND) << "not open";
    ASSERT_EQ(connector.Open(), IVK_OK);
    EXPECT_EQ(connector.GetABSInfo(0), nullptr) << "no axis bits: no axes";
    EXPECT_EQ(connector.GetABSInfo(31), nullptr);
    EXPECT_EQ(connector.GetABSInfo(-1), nullptr);
    const auto keys = KeyBits({BTN_A, BTN_B, BTN_X, BTN_Y, BTN_START, BTN_MODE});
    connector.m_NumberButtons(keys.data(), static_cast<unsigned>(keys.size()));

    EXPECT_EQ(connector.Read(events, 15, count), IVK_ERR_INVALID_PARAM);
    EXPECT_EQ(count, 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(connector.Read(events, sizeof events[0], count), IVK_ERR_TIMEOUT);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));

    writer->Send({Sync(), Key(BTN_START, 1), Sync(), Abs(ABS_RZ, 200), Key(KEY_A, 1)});
    ASSERT_EQ(connector.Read(events, sizeof events[0], count), IVK_OK);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(events[0].type, 1);
    EXPECT_EQ(events[0].code, 13);
    EXPECT_EQ(events[0].value, 1);
    ASSERT_EQ(connector.Read(events, sizeof events, count), IVK_OK);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(events[0].type, 3);
    EXPECT_EQ(events[0].code, ABS_RZ);
    EXPECT_EQ(events[0].value, 200);
    EXPECT_EQ(events[1].code, -1) << "a key outside the buttons";

    // Two whole records and part of a third: the part is ignored.
    const input_event batch[] = {Key(BTN_A, 1), Key(BTN_A, 0)};
    writer->Raw(batch, sizeof batch);
    writer->Raw(batch, 8);
    ASSERT_EQ(connector.Read(events, sizeof events, count), IVK_OK);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(events[1].value, 0);

    EXPECT_EQ(connector.Write(nullptr, 0), IVK_OK);
    connector.Close();
    EXPECT_EQ(connector.m_NormalizeButtonCode(BTN_A), -1) << "closing forgets the buttons";
    EXPECT_EQ(connector.Write(events, sizeof events), IVK_ERR_WRITE);
    int result = 0;
    EXPECT_EQ(connector.Control(0, nullptr, result), IVK_ERR_CONTROL);
}

// A device that sends synchronisation records without end, with three
// buttons among its first records, read by a real device's reader thread:
// the buttons arrive, and stopping or destroying the device answers at once.
TEST_F(IVKControllerConnectorTest, ADeviceSendingRecordsWithoutEndNeverHoldsItsReader) {
    qzrtest::StartLibrary();
    const int kButtons = 3, kApart = 500;
    std::atomic<bool> streaming{true};
    std::thread stream([&] {
        const int fd = open(node.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        unsigned long next = 0;
        std::vector<input_event> chunk;
        size_t sent = 0;
        while (streaming && fd >= 0) {
            if (sent == chunk.size() * sizeof(input_event)) {
                chunk.assign(64, Sync());
                for (input_event& record : chunk)
                    if (++next % kApart == 0 && next <= kButtons * kApart) record = Key(BTN_A, 1);
                sent = 0;
            }
            const ssize_t done = write(fd, reinterpret_cast<const char*>(chunk.data()) + sent,
                                       chunk.size() * sizeof(input_event) - sent);
            if (done > 0) sent += static_cast<size_t>(done);
            pollfd room{fd, POLLOUT, 0};
            if (done <= 0) poll(&room, 1, 10);
        }
        if (fd >= 0) close(fd);
    });
    // Ends the stream, so that a reader held by it can end too.
    auto endStream = [&] {
        streaming = false;
        if (stream.joinable()) stream.join();
    };
    struct Ending {
        std::function<void()> end;
        ~Ending() { end(); }
    } ending{endStream};

    record.subType = 0;
    IVKControllerConnector connector(&record);
    IVKControllerDevice device(&connector, 0);
    ASSERT_EQ(device.Create(), IVK_OK);
    _IVKControllerEvent polled{};
    const auto pollStart = std::chrono::steady_clock::now();
    const int polledResult = device.GetInputEvent(polled);
    EXPECT_TRUE(polledResult == IVK_OK || polledResult == IVK_ERR_TIMEOUT) << polledResult;
    // One pass is 100 ms at most; a reader held by the stream never returns.
    EXPECT_LT(quorvex::test::msSince(pollStart), 1000) << "one poll takes one read pass";

    EventCallback buttons;
    device.RegisterCallback(&buttons);
    ASSERT_EQ(device.SetActive(), 1);
    // From the third button on, the device sends nothing but
    // synchronisation records.
    const size_t delivered = kButtons - (polledResult == IVK_OK ? 1 : 0);
    EXPECT_TRUE(quorvex::test::waitFor([&] { return buttons.calls().size() == delivered; }))
        << "buttons among the records arrive";

    auto bounded = [&](const char* what, const std::function<void()>& call) {
        const auto start = std::chrono::steady_clock::now();
        std::future<void> done = std::async(std::launch::async, call);
        if (done.wait_for(std::chrono::seconds(3)) != std::future_status::ready) {
            endStream();
            done.wait();
            ADD_FAILURE() << what << " waited for the stream to end";
            return;
        }
        EXPECT_LT(quorvex::test::msSince(start), 2000) << what;
    };
    bounded("SetInactive", [&] { device.SetInactive(); });
    EXPECT_EQ(device.SetActive(), 1);
    bounded("Destroy", [&] { device.Destroy(); });
    endStream();
    for (const auto& call : buttons.calls()) EXPECT_EQ(call.record.type, 1);
}

// A device reports whatever axis ranges it likes: each axis's centre is the
// true middle of its range, at the ends of the integers too.
TEST(IVKControllerConnectorServedTest, AxisCentresOfAnyRange) {
    const std::string reason = quorvex::test::ServedEventDevices::Usable();
    if (!reason.empty()) GTEST_SKIP() << reason;
    const struct {
        int code, minimum, maximum, centre;
    } axes[] = {
        {ABS_X, INT_MAX - 1, INT_MAX, INT_MAX - 1},
        {ABS_Y, INT_MIN, INT_MIN + 1, INT_MIN + 1},
        {ABS_Z, INT_MIN, INT_MAX, 0},
        {ABS_RX, INT_MAX, INT_MIN, 0},
        {ABS_RY, -32768, 32767, 0},
        {ABS_HAT0X, -1, 1, 0},
    };
    Json::Value node;
    node["name"] = "hostile";
    node["keys"].append(BTN_A);
    for (const auto& axis : axes) {
        Json::Value entry;
        entry["code"] = axis.code;
        entry["min"] = axis.minimum;
        entry["max"] = axis.maximum;
        node["axes"].append(entry);
    }
    Json::Value fixture;
    fixture["nodes"].append(node);
    quorvex::test::TempDir root;
    quorvex::test::ServedEventDevices devices;
    ASSERT_TRUE(devices.Serve(fixture, root.path() + "/dtv"));
    _IVKDetailDevInfo record{};
    snprintf(record.handler, sizeof record.handler, "%s/dtv/hostile", root.path().c_str());
    IVKControllerConnector connector(&record);
    ASSERT_EQ(connector.Open(), IVK_OK);
    for (const auto& axis : axes) {
        const IVKAbsInfo* info = connector.GetABSInfo(axis.code);
        ASSERT_NE(info, nullptr) << axis.code;
        EXPECT_EQ(info->minimum, axis.minimum) << axis.code;
        EXPECT_EQ(info->maximum, axis.maximum) << axis.code;
        EXPECT_EQ(info->centre, axis.centre) << axis.code;
    }
    connector.Close();
}

}  // namespace
