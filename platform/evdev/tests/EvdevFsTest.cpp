#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "JsonLines.h"
#include "ProcessRunner.h"
#include "ServedEventDevices.h"
#include "TempDir.h"
#include "TestPaths.h"

namespace {

using quorvex::test::ServedEventDevices;

bool Bit(const unsigned char* bits, int bit) {
    return (bits[bit / 8] >> (bit % 8)) & 1;
}

ff_effect Rumble(int id, int strong) {
    ff_effect effect{};
    effect.type = FF_RUMBLE;
    effect.id = static_cast<int16_t>(id);
    effect.replay.length = 500;
    effect.u.rumble.strong_magnitude = static_cast<uint16_t>(strong);
    return effect;
}

// One served pad: two buttons (B held), a stick axis and rumbles, room for
// two effects. The test executable holds the ioctl that carries the
// force-feedback requests, as the library's tests do.
class EvdevFsTest : public testing::Test {
protected:
    void SetUp() override {
        const std::string reason = ServedEventDevices::Usable();
        if (!reason.empty()) GTEST_SKIP() << reason;
        Json::Value pad;
        pad["name"] = "event3";
        pad["keys"].append(BTN_A);
        pad["keys"].append(BTN_B);
        pad["down"].append(BTN_B);
        Json::Value axis;
        axis["code"] = ABS_X;
        axis["min"] = -100;
        axis["max"] = 100;
        axis["value"] = 7;
        axis["flat"] = 4;
        pad["axes"].append(axis);
        pad["ff"].append(FF_RUMBLE);
        pad["ff"].append(FF_PERIODIC);
        pad["ff"].append(FF_SQUARE);
        pad["effects"] = 2;
        Json::Value fixture;
        fixture["nodes"].append(pad);
        ASSERT_TRUE(devices.Serve(fixture, folder));
        fd = open(node.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0) << strerror(errno);
    }
    void TearDown() override {
        if (fd >= 0) close(fd);
    }
    // Reads one record within the time-out, as the connector does: poll, then read.
    bool ReadOne(input_event& event, int timeoutMs = 5000) {
        pollfd ready{fd, POLLIN, 0};
        return poll(&ready, 1, timeoutMs) == 1 && (ready.revents & POLLIN) &&
               read(fd, &event, sizeof event) == static_cast<ssize_t>(sizeof event);
    }

    quorvex::test::TempDir root;
    std::string folder = root.path() + "/dev";
    std::string node = folder + "/event3";
    ServedEventDevices devices;
    int fd = -1;
};

TEST_F(EvdevFsTest, CapabilityAxisAndKeyRequestsAnswerAsAnEventDevice) {
    unsigned char types[EV_CNT / 8] = {}, keys[3072] = {}, ff[128] = {}, down[3072] = {};
    ASSERT_GE(ioctl(fd, EVIOCGBIT(0, sizeof types), types), 0);
    for (int type : {EV_SYN, EV_KEY, EV_ABS, EV_FF}) EXPECT_TRUE(Bit(types, type)) << type;
    EXPECT_FALSE(Bit(types, EV_REL));
    // The kernel answers with the bytes it copied: its bit map's size.
    EXPECT_EQ(ioctl(fd, EVIOCGBIT(EV_KEY, sizeof keys), keys), KEY_CNT / 8);
    EXPECT_TRUE(Bit(keys, BTN_A));
    EXPECT_TRUE(Bit(keys, BTN_B));
    EXPECT_FALSE(Bit(keys, BTN_X));
    EXPECT_EQ(ioctl(fd, EVIOCGBIT(EV_FF, sizeof ff), ff), FF_CNT / 8);
    EXPECT_TRUE(Bit(ff, FF_RUMBLE));
    EXPECT_FALSE(Bit(ff, FF_SPRING));
    input_absinfo x{};
    ASSERT_EQ(ioctl(fd, EVIOCGABS(ABS_X), &x), 0);
    EXPECT_EQ(x.minimum, -100);
    EXPECT_EQ(x.maximum, 100);
    EXPECT_EQ(x.value, 7);
    EXPECT_EQ(x.flat, 4);
    ASSERT_GE(ioctl(fd, EVIOCGKEY(sizeof down), down), 0);
    EXPECT_TRUE(Bit(down, BTN_B));
    EXPECT_FALSE(Bit(down, BTN_A));
    int effects = 0;
    ASSERT_EQ(ioctl(fd, EVIOCGEFFECTS, &effects), 0);
    EXPECT_EQ(effects, 2);
    EXPECT_EQ(ioctl(fd, EVIOCGNAME(sizeof keys), keys), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(EvdevFsTest, EffectsAreCheckedGivenIdsAndRecorded) {
    ff_effect first = Rumble(-1, 1000), second = Rumble(-1, 2000), third = Rumble(-1, 3000);
    ASSERT_EQ(ioctl(fd, EVIOCSFF, &first), 0);
    EXPECT_EQ(first.id, 0);
    ASSERT_EQ(ioctl(fd, EVIOCSFF, &second), 0);
    EXPECT_EQ(second.id, 1);
    ff_effect update = Rumble(0, 4000);
    EXPECT_EQ(ioctl(fd, EVIOCSFF, &update), 0);
    EXPECT_EQ(update.id, 0);

    ff_effect square{}, sine{}, spring{}, unknown = Rumble(7, 1);
    square.type = sine.type = FF_PERIODIC;
    square.id = sine.id = -1;
    square.u.periodic.waveform = FF_SQUARE;
    sine.u.periodic.waveform = FF_SINE;
    spring.type = FF_SPRING;
    spring.id = -1;
    ff_effect retyped = square;
    retyped.id = 1;
    const struct {
        const char* name;
        ff_effect* effect;
        int error;
    } refused[] = {
        {"no room for a third", &third, ENOSPC},        {"a type it lacks", &spring, EINVAL},
        {"a waveform it lacks", &sine, EINVAL},         {"an id never given", &unknown, EINVAL},
        {"another type under an id", &retyped, EINVAL},
    };
    for (const auto& test : refused) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(ioctl(fd, EVIOCSFF, test.effect), -1);
        EXPECT_EQ(errno, test.error);
    }
    // The id goes by value.
    ASSERT_EQ(ioctl(fd, EVIOCRMFF, 1), 0);
    EXPECT_EQ(ioctl(fd, EVIOCRMFF, 1), -1);
    EXPECT_EQ(errno, EINVAL);
    ASSERT_EQ(ioctl(fd, EVIOCSFF, &square), 0);
    EXPECT_EQ(square.id, 1);
    const input_event play{{0, 0}, EV_FF, 1, 1};
    ASSERT_EQ(write(fd, &play, sizeof play), static_cast<ssize_t>(sizeof play));
    EXPECT_EQ(write(fd, &play, sizeof play - 1), -1);
    EXPECT_EQ(errno, EINVAL);

    std::vector<std::string> lines;
    for (const Json::Value& record : devices.Log("event3")) {
        const std::string op = record["op"].asString();
        lines.push_back(op == "upload" ? op + " " + record["id"].asString() + " " + record["type"].asString()
                        : op == "remove" ? op + " " + record["id"].asString()
                                         : op + " " + record["type"].asString() + " " +
                                               record["code"].asString() + " " + record["value"].asString());
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"upload 0 80", "upload 1 80", "upload 0 80", "remove 1",
                                               "upload 1 81", "write 21 1 1"}));
    EXPECT_EQ(devices.Log("event3")[2]["strong"].asInt(), 4000);
}

TEST_F(EvdevFsTest, InjectedEventsWakeAPollAndChangeTheState) {
    input_event event{};
    const int flags = fcntl(fd, F_GETFL);
    ASSERT_EQ(fcntl(fd, F_SETFL, flags | O_NONBLOCK), 0);
    EXPECT_EQ(read(fd, &event, sizeof event), -1);
    EXPECT_EQ(errno, EAGAIN);
    ASSERT_EQ(fcntl(fd, F_SETFL, flags), 0);

    Json::Value events(Json::arrayValue);
    for (const auto& each : {std::vector<int>{EV_KEY, BTN_A, 1}, {EV_ABS, ABS_X, -60}, {EV_SYN, 0, 0}}) {
        Json::Value item(Json::arrayValue);
        for (int part : each) item.append(part);
        events.append(item);
    }
    ASSERT_TRUE(devices.Inject("event3", events));
    ASSERT_TRUE(ReadOne(event));
    EXPECT_EQ(event.type, EV_KEY);
    EXPECT_EQ(event.code, BTN_A);
    EXPECT_EQ(event.value, 1);
    EXPECT_NE(event.time.tv_sec, 0);
    // Too small for one record; then the other two at once.
    char byte;
    EXPECT_EQ(read(fd, &byte, 1), -1);
    EXPECT_EQ(errno, EINVAL);
    input_event rest[4];
    ASSERT_EQ(read(fd, rest, sizeof rest), static_cast<ssize_t>(2 * sizeof(input_event)));
    EXPECT_EQ(rest[0].value, -60);
    EXPECT_EQ(rest[1].type, EV_SYN);

    unsigned char down[3072] = {};
    ASSERT_GE(ioctl(fd, EVIOCGKEY(sizeof down), down), 0);
    EXPECT_TRUE(Bit(down, BTN_A));
    input_absinfo x{};
    ASSERT_EQ(ioctl(fd, EVIOCGABS(ABS_X), &x), 0);
    EXPECT_EQ(x.value, -60);
}

TEST_F(EvdevFsTest, TheFolderKeepsItsNodes) {
    struct stat about;
    ASSERT_EQ(stat(node.c_str(), &about), 0);
    EXPECT_TRUE(S_ISREG(about.st_mode));
    EXPECT_EQ(about.st_mode & 07777, 0660u);
    EXPECT_EQ(about.st_uid, 0u);
    ASSERT_EQ(stat(folder.c_str(), &about), 0);
    EXPECT_EQ(about.st_mode & 07777, 0755u);
    EXPECT_EQ(about.st_uid, 0u);
    EXPECT_EQ(unlink(node.c_str()), -1);
    EXPECT_EQ(errno, EPERM);
    EXPECT_EQ(mknod((folder + "/event4").c_str(), S_IFCHR | 0600, makedev(13, 68)), -1);
    EXPECT_EQ(errno, EPERM);
    EXPECT_EQ(rename(node.c_str(), (folder + "/event9").c_str()), -1);
    EXPECT_EQ(errno, EPERM);
    EXPECT_EQ(chmod(node.c_str(), 0666), -1);
    EXPECT_EQ(errno, EPERM);
    EXPECT_EQ(open((folder + "/new").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600), -1);
    EXPECT_EQ(errno, EPERM);
}

TEST_F(EvdevFsTest, AnUnpluggedNodeFailsItsOpenFilesAndVanishes) {
    pollfd ready{fd, POLLIN, 0};
    ASSERT_TRUE(devices.Unplug("event3"));
    ASSERT_EQ(poll(&ready, 1, 5000), 1);
    EXPECT_TRUE(ready.revents & POLLHUP);
    input_event event{};
    EXPECT_EQ(read(fd, &event, sizeof event), -1);
    EXPECT_EQ(errno, ENODEV);
    EXPECT_EQ(write(fd, &event, sizeof event), -1);
    EXPECT_EQ(errno, ENODEV);
    unsigned char keys[96];
    EXPECT_EQ(ioctl(fd, EVIOCGBIT(EV_KEY, sizeof keys), keys), -1);
    EXPECT_EQ(errno, ENODEV);
    EXPECT_EQ(open(node.c_str(), O_RDWR | O_CLOEXEC), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_TRUE(devices.Log("event3").isArray());
    EXPECT_FALSE(devices.Unplug("event3"));
}

TEST_F(EvdevFsTest, MalformedControlCommandsAreRefused) {
    const char* refused[] = {
        R"({"cmd":"events","node":"event9","events":[]})",
        R"({"cmd":"events","node":"event3","events":[[1,304]]})",
        R"({"cmd":"events","node":"event3","events":[[1,70000,1]]})",
        R"({"cmd":"events","node":"event3","events":{"a":1}})",
        R"({"cmd":"reboot","node":"event3"})",
        R"([1,2,3])",
    };
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(devices.Command(quorvex::test::parseJsonLine(text))["ok"].asBool());
    }
    // More than the queue holds is refused whole.
    Json::Value events(Json::arrayValue);
    for (int i = 0; i < 5000; ++i) {
        Json::Value item(Json::arrayValue);
        item.append(EV_KEY);
        item.append(BTN_A);
        item.append(i % 2);
        events.append(item);
    }
    EXPECT_FALSE(devices.Inject("event3", events));
    const int flags = fcntl(fd, F_GETFL);
    ASSERT_EQ(fcntl(fd, F_SETFL, flags | O_NONBLOCK), 0);
    input_event event{};
    EXPECT_EQ(read(fd, &event, sizeof event), -1);
    EXPECT_EQ(errno, EAGAIN);
}

TEST(EvdevFsFixture, AFixtureOutsideTheFormIsRefused) {
    const quorvex::test::TempDir root;
    const char* fixtures[] = {
        R"({"nodes":[{"name":"../etc"}]})",
        R"({"nodes":[{"name":"event1"},{"name":"event1"}]})",
        R"({"nodes":[{"name":"event1","keys":[70000]}]})",
        R"({"nodes":[{"name":"event1","axes":[{"code":64}]}]})",
        R"({"nodes":[{"name":"event1","effects":0}]})",
        R"({"nodes":"event1"})",
        R"(not json)",
    };
    for (const char* fixture : fixtures) {
        SCOPED_TRACE(fixture);
        const std::string path = root.write("fixture.json", fixture);
        const quorvex::test::CommandResult result =
            quorvex::test::runCommand({quorvex::test::programPath("evdevfs"), "--fixture", path, "--mount",
                                       root.path(), "--control", root.path() + "/control"});
        EXPECT_EQ(result.exitCode, 1);
    }
}

}  // namespace
