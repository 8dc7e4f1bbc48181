#include <arpa/inet.h>
#include <endian.h>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <netinet/in.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "BuildKind.h"
#include "JsonLineHost.h"
#include "NetNamespace.h"
#include "PeerProcess.h"
#include "ProcessRunner.h"
#include "ServedEventDevices.h"
#include "TempDir.h"
#include "TestPaths.h"
#include "WaitFor.h"

namespace {

using quorvex::test::JsonLineHost;
using quorvex::test::parseJsonLine;
using quorvex::test::ServedEventDevices;

// The host with the library over a fixture root; the Wi-Fi gamepad is
// played by this test: queue messages and datagrams from 127.0.0.5.
class IvkHostTest : public testing::Test {
protected:
    void SetUp() override {
        if (!getenv("ZV_PRIVATE_NAMESPACES")) GTEST_SKIP() << "needs private namespaces (root)";
        PrepareRoot();
        BeforeHost();
        StartHost();
    }
    // What a test has other programs do before the host starts.
    virtual void BeforeHost() {}
    void PrepareRoot() {
        for (const char* dir : {"/proc", "/mtd_rwarea", "/bin", "/sys/class/input", "/dtv"})
            std::filesystem::create_directories(root.path() + dir);
        root.write("proc/modules", "usbcore 258048 4 ehci_hcd, Live 0xbf000000\n");
        chmod(root.write("bin/insmod", "#!/bin/sh\nexit 0\n").c_str(), 0755);
        setenv("PATH", (root.path() + "/bin:" + getenv("PATH")).c_str(), 1);
        setenv("IVK_FS_ROOT", root.path().c_str(), 1);
    }
    void StartHost() {
        // The platform library's main prints its banner on standard output
        // first; only the JSON lines reach the test. $2 is preloaded into
        // the host when set; its log goes to $3 when set.
        std::vector<std::string> launch = {
            "/bin/bash",
            "-c",
            "set -o pipefail; if [ -n \"$2\" ]; then export LD_PRELOAD=\"$2\" "
            "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0\"; fi; "
            "if [ -n \"$3\" ]; then exec 2>\"$3\"; fi; "
            "\"$0\" --library \"$1\" | grep --line-buffered '^{'",
            IVKHOST_PATH,
            IVK_LIBRARY_PATH,
            preload,
            logPath};
        if (!networkNamespace.empty())
            launch.insert(launch.begin(), {"ip", "netns", "exec", networkNamespace});
        ASSERT_TRUE(host.launch(launch));
        ASSERT_EQ(host.run("{\"cmd\":\"controller.create\"}")["result"].asInt(), 1);
        queue = msgget(ftok((root.path() + "/mtd_rwarea/").c_str(), 71), 0);
        ASSERT_GE(queue, 0);
    }
    void TearDown() override {
        if (queue < 0) return;
        host.run("{\"cmd\":\"quit\"}");
        EXPECT_EQ(host.finish(), 0);
        msgctl(queue, IPC_RMID, nullptr);
    }
    // A connect (1) or disconnect (2) of "pad", posted by the C sender.
    void Post(int type, const char* address) {
        const quorvex::test::CommandResult posted =
            quorvex::test::runCommand({quorvex::test::programPath("pad-queue-sender"),
                                       root.path() + "/mtd_rwarea/", std::to_string(type), "pad", address});
        ASSERT_EQ(posted.exitCode, 0) << posted.output;
    }
    // pad-queue-sender as user 65534.
    void AsStranger(const std::vector<std::string>& arguments) {
        std::vector<std::string> command = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                            quorvex::test::programPath("pad-queue-sender")};
        command.insert(command.end(), arguments.begin(), arguments.end());
        const quorvex::test::CommandResult posted = quorvex::test::runCommand(command);
        ASSERT_EQ(posted.exitCode, 0) << posted.output;
    }
    // A record from the phone at that address: one socket per address, as
    // a phone sends from one port.
    void Send(const char* from, int type, int code, int value) {
        int& fd = phones[from];
        if (fd <= 0) {
            fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in local{};
            local.sin_family = AF_INET;
            inet_pton(AF_INET, from, &local.sin_addr);
            ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(55000);
        inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
        const uint32_t record[4] = {0, htole32(static_cast<uint32_t>(type)),
                                    htole32(static_cast<uint32_t>(code)),
                                    htole32(static_cast<uint32_t>(value))};
        sendto(fd, record, sizeof record, 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    ~IvkHostTest() override {
        for (const auto& phone : phones)
            if (phone.second > 0) close(phone.second);
    }

    std::vector<std::string> LogLines() {
        std::ifstream in(logPath);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    bool Logged(const std::string& text) {
        for (const std::string& line : LogLines())
            if (line.find(text) != std::string::npos) return true;
        return false;
    }

    Json::Value Command(const char* name, int id) {
        Json::Value command;
        command["cmd"] = name;
        command["id"] = id;
        return command;
    }
    // The device of an announced uid, made and set active; -1 when either
    // failed.
    int ActiveDevice(const Json::Value& uid) {
        Json::Value create;
        create["cmd"] = "controller.createDevice";
        create["uid"] = uid;
        const int id = host.run(create)["id"].asInt();
        if (id < 0 || host.run(Command("device.setActive", id))["result"].asInt() != 1) return -1;
        return id;
    }

    quorvex::test::TempDir root;
    JsonLineHost host;
    int queue = -1;
    std::string preload;
    // The host's network namespace (the test's own when empty) and the file
    // its log goes to (the test's standard error when empty).
    std::string networkNamespace;
    std::string logPath;
    std::map<std::string, int> phones;
};

TEST_F(IvkHostTest, AWiFiPadsRecordsReachTheHostsCallbacksInOrder) {
    Post(1, "127.0.0.5");
    const Json::Value arrival = host.done("notice", 10000);
    ASSERT_EQ(arrival["event"].asInt(), 11) << arrival;
    EXPECT_EQ(arrival["uid"].asString(), "WIFI\\ID_0");
    EXPECT_EQ(arrival["subType"].asInt(), 81);
    const Json::Value made = host.run("{\"cmd\":\"controller.createDevice\",\"uid\":\"WIFI\\\\ID_0\"}");
    const int id = made["id"].asInt();
    ASSERT_GE(id, 0) << made;
    Json::Value activate;
    activate["cmd"] = "device.setActive";
    activate["id"] = id;
    ASSERT_EQ(host.run(activate)["result"].asInt(), 1);

    for (int i = 0; i < 100; ++i) {
        Send("127.0.0.5", i % 2 ? 3 : 1, i, 1000 - i);
        if (i % 25 == 0) Send("127.0.0.6", 1, 77, 77);
    }
    for (int i = 0; i < 100; ++i) {
        const Json::Value input = host.done("input", 10000);
        ASSERT_FALSE(input.isNull()) << "event " << i;
        EXPECT_EQ(input["type"].asInt(), i % 2 ? 3 : 1);
        EXPECT_EQ(input["code"].asInt(), i);
        EXPECT_EQ(input["value"].asInt(), 1000 - i);
        EXPECT_EQ(input["device"].asInt(), id);
    }
    Post(2, "127.0.0.5");
    const Json::Value departure = host.done("notice", 10000);
    EXPECT_EQ(departure["event"].asInt(), 12);
    EXPECT_EQ(host.pending(), 0u) << "nothing from 127.0.0.6";
    Json::Value destroy;
    destroy["cmd"] = "device.destroy";
    destroy["id"] = id;
    EXPECT_TRUE(host.run(destroy)["ok"].asBool());
    EXPECT_TRUE(host.run("{\"cmd\":\"controller.destroy\"}")["ok"].asBool());
}

// The pads' queue goes while the server runs (its owner, the pads' daemon,
// removes it, as a restart of the daemon does): the server that read it
// hears no pad any more, so it tells its pads gone, says it cannot take
// pads, and is made again with a queue of its own, where a phone connects
// and sends.
TEST_F(IvkHostTest, APadsQueueThatGoesIsMadeAgainAndItsPadsAreToldGone) {
    auto wifiStatus = [&] { return host.run("{\"cmd\":\"controller.wifiStatus\"}")["status"].asInt(); };
    EXPECT_EQ(wifiStatus(), 41);
    Post(1, "127.0.0.5");
    const Json::Value arrival = host.done("notice", 10000);
    ASSERT_EQ(arrival["event"].asInt(), 11) << arrival;
    const std::string before = arrival["uid"].asString();

    ASSERT_EQ(msgctl(queue, IPC_RMID, nullptr), 0);
    const Json::Value departure = host.done("notice", 10000);
    ASSERT_EQ(departure["event"].asInt(), 12) << "the pads of the queue that went are gone: " << departure;
    EXPECT_EQ(departure["uid"].asString(), before);
    ASSERT_TRUE(quorvex::test::waitFor([&] {
        queue = msgget(ftok((root.path() + "/mtd_rwarea/").c_str(), 71), 0);
        return queue >= 0 && wifiStatus() == 41;
    })) << "the server was not made again";

    Post(1, "127.0.0.6");
    const Json::Value again = host.done("notice", 10000);
    ASSERT_EQ(again["event"].asInt(), 11) << again;
    const int id = ActiveDevice(again["uid"]);
    ASSERT_GE(id, 0);
    Send("127.0.0.6", 1, 30, 1);
    const Json::Value input = host.done("input", 10000);
    ASSERT_FALSE(input.isNull()) << "no record from the pad of the new queue";
    EXPECT_EQ(input["code"].asInt(), 30);
    EXPECT_EQ(input["device"].asInt(), id);
}

// Another local user took the gamepad queue's key before the host started,
// with a queue every user may write: a pad announced there would be any
// address the stranger likes, and the stranger could stop the monitor. The
// server refuses the queue, with an error line, and reads nothing of it.
class IvkHostStrangerQueueTest : public IvkHostTest {
protected:
    void SetUp() override {
        if (!getenv("ZV_PRIVATE_NAMESPACES")) GTEST_SKIP() << "needs private namespaces (root)";
        logPath = root.path() + "/host.log";
        PrepareRoot();
        // The stranger finds the key's folder.
        ASSERT_EQ(chmod(root.path().c_str(), 0755), 0);
        AsStranger({"--create", "0666", root.path() + "/mtd_rwarea/", "1", "pad", "127.0.0.5"});
        // The pads' server refuses the queue; the module is made without it.
        StartHost();
    }
};

TEST_F(IvkHostStrangerQueueTest, AQueueAnotherUserMadeIsRefused) {
    ASSERT_TRUE(quorvex::test::waitFor([&] { return Logged("belongs to another user (owner 65534"); }));
    AsStranger({root.path() + "/mtd_rwarea/", "1", "pad", "127.0.0.6"});
    AsStranger({root.path() + "/mtd_rwarea/", "3", "", ""});
    msqid_ds state{};
    ASSERT_EQ(msgctl(queue, IPC_STAT, &state), 0);
    EXPECT_EQ(state.msg_qnum, 3u) << "the server read the stranger's queue";
    EXPECT_EQ(state.msg_perm.uid, 65534u);
    EXPECT_EQ(host.run("{\"cmd\":\"controller.destroy\"}")["ok"].asBool(), true);
    EXPECT_EQ(host.pending(), 0u) << "no gamepad was announced";
}

// The TV (the host in a network namespace of its own) and its home network
// in another: a phone at 10.78.0.2 and a stranger at 10.78.0.3, each a real
// sender (pad_datagrams.py) in the home network's namespace.
class IvkHostLanTest : public IvkHostTest {
protected:
    void SetUp() override {
        if (!getenv("ZV_PRIVATE_NAMESPACES")) GTEST_SKIP() << "needs private namespaces (root)";
        std::string why;
        ASSERT_TRUE(tv.create(&why) && lan.create(&why)) << why;
        ASSERT_TRUE(tv.link("v0", "10.78.0.1/24", lan, "v1", "10.78.0.2/24"));
        ASSERT_TRUE(lan.ip({"addr", "add", "10.78.0.3/24", "dev", "v1"}));
        networkNamespace = tv.name();
        logPath = root.path() + "/host.log";
        IvkHostTest::SetUp();
    }
    // Datagrams from a socket of its own at address and port (0: one the
    // system picks). The namespace is the test's own: fixed ports are free.
    void Send(const char* address, int port, int count, int type, int code, int size = 16) {
        const quorvex::test::CommandResult sent = quorvex::test::runCommand(
            {"ip",       "netns",
             "exec",     lan.name(),
             ZV_PYTHON3, quorvex::test::sourcePath("platform/ivkhost/peers/pad_datagrams.py"),
             "--source", address,
             "--port",   std::to_string(port),
             "--target", "10.78.0.1",
             "--count",  std::to_string(count),
             "--type",   std::to_string(type),
             "--code",   std::to_string(code),
             "--size",   std::to_string(size)});
        EXPECT_EQ(sent.exitCode, 0) << sent.output;
    }

    quorvex::test::NetNamespace tv, lan;
};

// A stranger's flood costs one log line, the phone's bad records and a
// second socket on its address are refused and counted, and the phone's
// records keep arriving.
TEST_F(IvkHostLanTest, RefusedDatagramsAreCountedInOneLinePerSource) {
    Post(1, "10.78.0.2");
    ASSERT_EQ(host.done("notice", 10000)["event"].asInt(), 11);
    const int id = host.run("{\"cmd\":\"controller.createDevice\",\"uid\":\"WIFI\\\\ID_0\"}")["id"].asInt();
    ASSERT_GE(id, 0);
    ASSERT_EQ(host.run(Command("device.setActive", id))["result"].asInt(), 1);
    auto arrives = [&](int code) {
        const Json::Value input = host.done("input", 10000);
        ASSERT_FALSE(input.isNull()) << "record " << code;
        EXPECT_EQ(input["code"].asInt(), code);
    };

    // The pad's first record binds it to its port.
    const int kPadPort = 40001, kOtherPort = 40002;
    Send("10.78.0.2", kPadPort, 1, 1, 100);
    arrives(100);
    // Another socket of the same address, then records of undefined type or
    // length from the pad's own: refused; the pad's next record is the next
    // that arrives.
    Send("10.78.0.2", kOtherPort, 10, 1, 200);
    const struct {
        int count, type, size;
    } refused[] = {{5, 999, 16}, {1, 0, 16}, {3, 1, 1}, {2, 1, 17}, {1, 1, 0}};
    for (const auto& batch : refused) Send("10.78.0.2", kPadPort, batch.count, batch.type, 300, batch.size);
    Send("10.78.0.2", kPadPort, 1, 3, 400);
    arrives(400);
    EXPECT_EQ(host.pending(), 0u);
    Post(2, "10.78.0.2");
    EXPECT_EQ(host.done("notice", 10000)["event"].asInt(), 12);

    const size_t before = LogLines().size();
    const int flood = 20000;
    Send("10.78.0.3", 0, flood, 1, 0);
    EXPECT_TRUE(host.run("{\"cmd\":\"controller.destroy\"}")["ok"].asBool());
    const std::vector<std::string> lines = LogLines();
    std::string added;
    for (size_t i = before; i < lines.size() && i < before + 50; ++i) added += lines[i] + "\n";
    EXPECT_LT(lines.size() - before, 40u) << "the flood wrote a line per datagram; the first lines:\n"
                                          << added;

    // The counts, one line per source once the server stops.
    std::vector<std::string> pad, stranger;
    for (const std::string& line : lines) {
        if (line.find("datagrams from 10.78.0.2 ") != std::string::npos) pad.push_back(line);
        if (line.find("datagrams from 10.78.0.3 ") != std::string::npos) stranger.push_back(line);
    }
    ASSERT_EQ(pad.size(), 1u);
    EXPECT_NE(pad[0].find("refused 22 datagrams"), std::string::npos) << pad[0];
    EXPECT_NE(pad[0].find("other port 10, bad length 6, bad type 6)"), std::string::npos) << pad[0];
    ASSERT_EQ(stranger.size(), 1u) << "within one interval";
    unsigned long counted = 0;
    ASSERT_EQ(sscanf(stranger[0].c_str() + stranger[0].find("refused"), "refused %lu", &counted), 1);
    EXPECT_GT(counted, 0u);
    EXPECT_LE(counted, static_cast<unsigned long>(flood));
    EXPECT_NE(stranger[0].find("(unknown sender "), std::string::npos) << stranger[0];
}

Json::Value Events(std::initializer_list<std::array<int, 3>> events) {
    Json::Value list(Json::arrayValue);
    for (const auto& event : events) {
        Json::Value item(Json::arrayValue);
        for (int part : event) item.append(part);
        list.append(item);
    }
    return list;
}

// A wired gamepad on USB: its sysfs entry under the fixture root and its
// event node served by evdevfs on the node folder, where the watcher can
// neither make nor replace it. The host preloads what carries the
// force-feedback requests to such a node.
class IvkHostWiredTest : public IvkHostTest {
protected:
    void SetUp() override {
        const std::string reason = ServedEventDevices::Usable();
        if (!reason.empty()) GTEST_SKIP() << reason;
        Json::Value pad;
        pad["name"] = "event5";
        for (int key : {BTN_A, BTN_B, BTN_X, BTN_Y, BTN_TL, BTN_TR, BTN_SELECT, BTN_START, BTN_MODE,
                        BTN_THUMBL, BTN_THUMBR})
            pad["keys"].append(key);
        const struct {
            int code, minimum, maximum, value;
        } axes[] = {{ABS_X, -32768, 32767, 0},  {ABS_Y, -32768, 32767, 0}, {ABS_Z, 0, 255, 0},
                    {ABS_RX, -32768, 32767, 0}, {ABS_HAT0X, -1, 1, 0},     {ABS_HAT0Y, -1, 1, 0}};
        for (const auto& axis : axes) {
            Json::Value entry;
            entry["code"] = axis.code;
            entry["min"] = axis.minimum;
            entry["max"] = axis.maximum;
            entry["value"] = axis.value;
            pad["axes"].append(entry);
        }
        pad["ff"].append(FF_RUMBLE);
        Json::Value fixture;
        fixture["nodes"].append(pad);
        ASSERT_TRUE(devices.Serve(fixture, root.path() + "/dtv"));
        const std::string input = "sys/class/input/input5/";
        std::filesystem::create_directories(root.path() + "/" + input + "js5");
        std::filesystem::create_directories(root.path() + "/" + input + "event5");
        std::filesystem::create_directories(root.path() + "/" + input + "id");
        std::filesystem::create_directories(root.path() + "/" + input + "device");
        root.write(input + "event5/uevent", "MAJOR=13\nMINOR=69\nDEVNAME=input/event5\n");
        root.write(input + "name", "Pad\n");
        root.write(input + "id/bustype", "0003\n");
        root.write(input + "device/uevent",
                   "DEVICE=/proc/bus/usb/002/105\nINTERFACE=3/0/0\n"
                   "MODALIAS=usb:v045Ep028Ed0114dcFFdscFFdpFFicFFisc5Dip01in00\n");
        preload = quorvex::test::programPath("libevdevioctl");
        IvkHostTest::SetUp();
    }

    ServedEventDevices devices;
};

TEST_F(IvkHostWiredTest, AWiredGamepadIsReadRumblesAndLeaves) {
    const Json::Value arrival = host.done("notice", 10000);
    ASSERT_EQ(arrival["event"].asInt(), 11) << arrival;
    const std::string uid = "USB\\VID_045E\\PID_028E\\002/105/69";
    EXPECT_EQ(arrival["uid"].asString(), uid);
    EXPECT_EQ(arrival["subType"].asInt(), 3);
    // The watcher could not put a device node of its own in the served one's
    // place, and went on.
    struct stat served;
    ASSERT_EQ(stat((root.path() + "/dtv/event5").c_str(), &served), 0);
    EXPECT_TRUE(S_ISREG(served.st_mode));
    const int id = ActiveDevice(uid);
    ASSERT_GE(id, 0);

    // Buttons arrive numbered as a joystick driver numbers a full gamepad;
    // synchronisation events are not delivered.
    ASSERT_TRUE(devices.Inject("event5", Events({{EV_KEY, BTN_A, 1},
                                                 {EV_SYN, SYN_REPORT, 0},
                                                 {EV_KEY, BTN_SELECT, 1},
                                                 {EV_KEY, BTN_START, 1},
                                                 {EV_KEY, BTN_MODE, 1},
                                                 {EV_KEY, BTN_THUMBL, 1},
                                                 {EV_KEY, BTN_TR, 1},
                                                 {EV_KEY, BTN_TR, 0},
                                                 {EV_ABS, ABS_X, 32767},
                                                 {EV_ABS, ABS_Y, -32768},
                                                 {EV_ABS, ABS_Z, 51},
                                                 {EV_ABS, ABS_HAT0Y, -1},
                                                 {EV_SYN, SYN_REPORT, 0}})));
    const int expected[][3] = {{1, 0, 1}, {1, 12, 1},    {1, 13, 1},     {1, 14, 1}, {1, 10, 1}, {1, 5, 1},
                               {1, 5, 0}, {3, 0, 32767}, {3, 1, -32768}, {3, 2, 51}, {3, 17, -1}};
    for (const auto& event : expected) {
        const Json::Value input = host.done("input", 10000);
        ASSERT_FALSE(input.isNull());
        EXPECT_EQ(input["type"].asInt(), event[0]) << input;
        EXPECT_EQ(input["code"].asInt(), event[1]) << input;
        EXPECT_EQ(input["value"].asInt(), event[2]) << input;
        EXPECT_EQ(input["device"].asInt(), id);
    }

    // The state text, read by an independent parser: buttons in key-code
    // order, then the hats' directions; sticks on -1..1, the trigger on 0..1.
    const std::string state = host.run(Command("device.state", id))["state"].asString();
    const quorvex::test::CommandResult parsed = quorvex::test::runCommand(
        {ZV_PYTHON3, quorvex::test::sourcePath("tests/peers/controller_state.py")}, state);
    ASSERT_EQ(parsed.exitCode, 0) << state;
    const Json::Value read = quorvex::test::parseJsonLine(parsed.output);
    const std::vector<float> buttons = {1, 0, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 1, 0};
    ASSERT_EQ(read["buttons"].size(), buttons.size()) << state;
    for (unsigned i = 0; i < buttons.size(); ++i) EXPECT_EQ(read["buttons"][i].asFloat(), buttons[i]) << i;
    const std::vector<double> axes = {1.0, -1.0, 0.2, 1.0 / 65535};
    ASSERT_EQ(read["axes"].size(), axes.size()) << state;
    for (unsigned i = 0; i < axes.size(); ++i) EXPECT_NEAR(read["axes"][i].asDouble(), axes[i], 1e-5) << i;
    // Sticks that report beyond their ranges are at their ends.
    ASSERT_TRUE(devices.Inject("event5", Events({{EV_ABS, ABS_X, INT_MAX}, {EV_ABS, ABS_Y, INT_MIN}})));
    for (int i = 0; i < 2; ++i) ASSERT_FALSE(host.done("input", 10000).isNull());
    const std::string beyond = host.run(Command("device.state", id))["state"].asString();
    const Json::Value ends = quorvex::test::parseJsonLine(
        quorvex::test::runCommand({ZV_PYTHON3, quorvex::test::sourcePath("tests/peers/controller_state.py")},
                                  beyond)
            .output);
    ASSERT_EQ(ends["axes"].size(), axes.size()) << beyond;
    EXPECT_EQ(ends["axes"][0].asDouble(), 1.0) << beyond;
    EXPECT_EQ(ends["axes"][1].asDouble(), -1.0) << beyond;
    Json::Value range = Command("device.absRange", id);
    range["code"] = ABS_Z;
    const Json::Value z = host.run(range);
    EXPECT_EQ(z["result"].asInt(), 0);
    EXPECT_EQ(z["max"].asInt(), 255);
    EXPECT_EQ(z["min"].asInt(), 0);

    // The strong rumble at most ten seconds, at full strength, played.
    EXPECT_TRUE(host.run(Command("device.ffSupported", id))["supported"].asBool());
    Json::Value play = Command("device.playFF", id);
    play["seconds"] = 20;
    play["strength"] = 100;
    ASSERT_EQ(host.run(play)["result"].asInt(), 0);
    const Json::Value log = devices.Log("event5");
    ASSERT_EQ(log.size(), 2u) << log;
    EXPECT_EQ(log[0]["op"].asString(), "upload");
    EXPECT_EQ(log[0]["type"].asInt(), FF_RUMBLE);
    EXPECT_EQ(log[0]["length"].asInt(), 10000);
    EXPECT_EQ(log[0]["strong"].asInt(), 65535);
    EXPECT_EQ(log[0]["weak"].asInt(), 0);
    EXPECT_EQ(log[1]["op"].asString(), "write");
    EXPECT_EQ(log[1]["type"].asInt(), EV_FF);
    EXPECT_EQ(log[1]["code"].asInt(), log[0]["id"].asInt());
    EXPECT_EQ(log[1]["value"].asInt(), 1);

    // Unplugged: the node fails and the entry goes.
    ASSERT_TRUE(devices.Unplug("event5"));
    std::filesystem::remove_all(root.path() + "/sys/class/input/input5");
    const Json::Value departure = host.done("notice", 10000);
    EXPECT_EQ(departure["event"].asInt(), 12) << departure;
    EXPECT_EQ(departure["uid"].asString(), uid);
    EXPECT_EQ(host.run(play)["result"].asInt(), 9999);
    EXPECT_TRUE(host.run(Command("device.destroy", id))["ok"].asBool());
    EXPECT_TRUE(host.run("{\"cmd\":\"controller.destroy\"}")["ok"].asBool());
}

// Another program holds what the Wi-Fi pads' server needs when the host
// starts: the port (any local user may bind it) or the queue's key (another
// user made a queue there). That is the Wi-Fi pads' failure alone: the
// module is made, every record of a wired pad arrives, the failure is told
// (a line, and a status the application reads), and once the port or key
// is free again the server starts and a phone connects.
class IvkHostWiredBesideAHolderTest : public IvkHostWiredTest {
protected:
    // Each test holds first, then starts the host.
    void SetUp() override {}
    void Start(std::function<void()> hold) {
        m_hold = std::move(hold);
        logPath = root.path() + "/host.log";
        IvkHostWiredTest::SetUp();
    }
    void BeforeHost() override { m_hold(); }
    int WiFiStatus() { return host.run("{\"cmd\":\"controller.wifiStatus\"}")["status"].asInt(); }
    // The wired pad is announced, made and active, and takes 1,500 records.
    void WiredPadTakesEveryRecord() {
        const Json::Value arrival = host.done("notice", 10000);
        ASSERT_EQ(arrival["event"].asInt(), 11) << arrival;
        ASSERT_GE(ActiveDevice(arrival["uid"]), 0);
        const int kRecords = 1500;
        Json::Value events(Json::arrayValue);
        for (int i = 0; i < kRecords; ++i) {
            Json::Value event(Json::arrayValue);
            for (int part : {EV_ABS, ABS_X, i - kRecords / 2}) event.append(part);
            events.append(event);
        }
        ASSERT_TRUE(devices.Inject("event5", events));
        for (int i = 0; i < kRecords; ++i) {
            const Json::Value input = host.done("input", 10000);
            ASSERT_FALSE(input.isNull()) << "record " << i << " of " << kRecords;
            ASSERT_EQ(input["value"].asInt(), i - kRecords / 2) << input;
        }
    }
    // Once what was held is free, the server starts (the watcher tries at
    // each pass) and a phone connects.
    void ThePadsServerStartsOnceFree() {
        EXPECT_EQ(WiFiStatus(), 42) << "the pads' server cannot start";
        EXPECT_TRUE(Logged("the Wi-Fi gamepad server did not start: wired controllers work without it"));
        m_release();
        ASSERT_TRUE(quorvex::test::waitFor([&] { return WiFiStatus() == 41; })) << "the server did not start";
        queue = msgget(ftok((root.path() + "/mtd_rwarea/").c_str(), 71), 0);
        Post(1, "127.0.0.5");
        const Json::Value arrival = host.done("notice", 10000);
        EXPECT_EQ(arrival["event"].asInt(), 11) << arrival;
        EXPECT_EQ(arrival["uid"].asString(), "WIFI\\ID_0");
    }

    std::function<void()> m_hold;
    std::function<void()> m_release;
};

TEST_F(IvkHostWiredBesideAHolderTest, AHeldPadPortLeavesWiredPadsWorking) {
    int holder = -1;
    Start([&] {
        holder = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(55000);
        ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    });
    if (IsSkipped() || HasFatalFailure()) return;
    m_release = [&] { close(holder); };
    WiredPadTakesEveryRecord();
    ThePadsServerStartsOnceFree();
}

TEST_F(IvkHostWiredBesideAHolderTest, AStrangersPadQueueLeavesWiredPadsWorking) {
    Start([&] {
        ASSERT_EQ(chmod(root.path().c_str(), 0755), 0);
        AsStranger({"--create", "0666", root.path() + "/mtd_rwarea/", "3", "", ""});
    });
    if (IsSkipped() || HasFatalFailure()) return;
    const int stranger = queue;
    m_release = [stranger] { msgctl(stranger, IPC_RMID, nullptr); };
    WiredPadTakesEveryRecord();
    ThePadsServerStartsOnceFree();
}

// The MIDI module in the host: a keyboard client and the synthesizer on a
// sequencer served in this test's namespace, the sound in a WAV file.
class IvkHostMIDITest : public testing::Test {
protected:
    void SetUp() override {
        if (!getenv("ZV_PRIVATE_NAMESPACES")) GTEST_SKIP() << "needs private namespaces (root)";
        if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "needs /dev/fuse";
        for (const char* dir : {"/proc", "/bin", "/dtv", "/sys/class/sound/seq", "/mtd_cmmlib/Pardomix/lib"})
            std::filesystem::create_directories(root.path() + dir);
        chmod((root.path() + "/dtv").c_str(), 0755);
        root.write("proc/modules", "usbcore 258048 4 ehci_hcd, Live 0xbf000000\n");
        root.write("sys/class/sound/seq/uevent", "MAJOR=116\nMINOR=1\n");
        for (const char* tool : {"bin/insmod", "bin/rmmod"})
            chmod(root.write(tool, "#!/bin/sh\nexit 0\n").c_str(), 0755);
        ASSERT_EQ(Fixture({"soundfont", root.path() + "/mtd_cmmlib/Pardomix/lib/DefaultSF.sf2"}), 0);
        setenv("PATH", (root.path() + "/bin:" + getenv("PATH")).c_str(), 1);
        setenv("IVK_FS_ROOT", root.path().c_str(), 1);
        setenv("ALSA_CONFIG_PATH", ZV_ALSA_CONFIG, 1);
        ASSERT_TRUE(sequencer.launch({ZV_SEQFS_PATH, "--private-dev"}));
        ASSERT_TRUE(quorvex::test::waitFor([] { return access("/dev/snd/seq", F_OK) == 0; }));
        ASSERT_TRUE(keyboard.launch({ZV_SEQKEYBOARD_PATH, "Keys", "1"}));
        keysUid = keyboard.readValue("ready");
        ASSERT_FALSE(keysUid.empty());
        // The host's log goes to a file of its own.
        ASSERT_TRUE(
            host.launch({"/bin/bash", "-c",
                         "set -o pipefail; exec 2>\"$3\"; \"$0\" --library \"$1\" --audio-wav \"$2\" | "
                         "grep --line-buffered '^{'",
                         IVKHOST_PATH, IVK_LIBRARY_PATH, Wav(), LogPath()}));
        started = true;
    }
    void TearDown() override {
        if (!started) return;
        host.run("{\"cmd\":\"quit\"}");
        EXPECT_EQ(host.finish(), 0);
    }
    std::string Wav() const { return root.path() + "/out.wav"; }
    std::string LogPath() const { return root.path() + "/host.log"; }
    std::vector<std::string> LogLines() const {
        std::ifstream in(LogPath());
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // The synthesizer's and the keyboard's arrivals; the synthesizer's uid.
    std::string Announced() {
        std::string synthUid;
        bool keys = false;
        while (synthUid.empty() || !keys) {
            const Json::Value notice = host.done("notice", 10000);
            EXPECT_FALSE(notice.isNull()) << "the synthesizer and the keyboard are announced";
            if (notice.isNull()) return std::string();
            if (notice["event"].asInt() != 11) continue;
            if (notice["subType"].asInt() == 1) synthUid = notice["uid"].asString();
            keys |= notice["uid"].asString() == keysUid;
        }
        return synthUid;
    }
    int Fixture(const std::vector<std::string>& arguments) {
        std::vector<std::string> argv = {ZV_PYTHON3,
                                         quorvex::test::sourcePath("tests/peers/midi_fixtures.py")};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return quorvex::test::runCommand(argv).exitCode;
    }
    Json::Value Command(const std::string& name, const std::string& key, const Json::Value& value) {
        Json::Value command;
        command["cmd"] = name;
        if (!key.empty()) command[key] = value;
        return host.run(command);
    }

    quorvex::test::TempDir root;
    quorvex::test::PeerProcess sequencer;
    quorvex::test::PeerProcess keyboard;
    std::string keysUid;
    JsonLineHost host;
    // Set once the host runs: a skipped or failed set-up has nothing to quit.
    bool started = false;
};

TEST_F(IvkHostMIDITest, AKeyboardPlaysToTheHostAndAFilePlaysItsPitchesInOrder) {
    ASSERT_EQ(Command("midi.create", "", Json::Value())["result"].asInt(), 1);
    const std::string synthUid = Announced();
    ASSERT_FALSE(synthUid.empty());
    const int keysId = Command("midi.createDevice", "uid", keysUid)["id"].asInt();
    ASSERT_GE(keysId, 0);
    ASSERT_EQ(keyboard.command("on 0 64 90"), "sent");
    ASSERT_EQ(keyboard.command("off 0 64 0"), "sent");
    for (const int event : {16, 17}) {
        const Json::Value played = host.done("midi", 10000);
        ASSERT_FALSE(played.isNull());
        EXPECT_EQ(played["event"].asInt(), event);
        EXPECT_EQ(played["device"].asInt(), keysId);
        EXPECT_EQ(played["param"].asInt(), 64);
    }

    const int synthId = Command("midi.createDevice", "uid", synthUid)["id"].asInt();
    ASSERT_GE(synthId, 0);
    const std::string song = root.path() + "/song.mid";
    ASSERT_EQ(Fixture({"midifile", song, "57", "69", "81"}), 0);
    Json::Value start;
    start["cmd"] = "midi.startStream";
    start["source"]["type"] = 2;
    start["source"]["name"] = song;
    start["destination"]["type"] = 1;
    start["destination"]["id"] = synthId;
    ASSERT_EQ(host.run(start)["result"].asInt(), 1);
    auto status = [&] { return Command("midi.fileStatus", "", Json::Value())["result"].asInt(); };
    ASSERT_TRUE(quorvex::test::waitFor([&] { return status() == 2; }));
    ASSERT_TRUE(quorvex::test::waitFor([&] { return status() == 1; }));
    EXPECT_TRUE(Command("midi.destroy", "", Json::Value())["ok"].asBool());

    const quorvex::test::CommandResult heard = quorvex::test::runCommand(
        {ZV_PYTHON3, quorvex::test::sourcePath("tests/peers/midi_fixtures.py"), "pitches", Wav()});
    Json::Value analysis;
    std::istringstream text(heard.output);
    text >> analysis;
    std::vector<int> notes;
    const Json::Value& pitches = analysis["pitches"];
    for (Json::ArrayIndex index = 1; index < pitches.size(); ++index) {
        const int pitch = pitches[index].asInt();
        if (pitch == pitches[index - 1].asInt() && (notes.empty() || notes.back() != pitch))
            notes.push_back(pitch);
    }
    ASSERT_EQ(notes.size(), 3u) << analysis.toStyledString();
    EXPECT_NEAR(notes[0], 220, 25);
    EXPECT_NEAR(notes[1], 440, 25);
    EXPECT_NEAR(notes[2], 880, 25);
}

// A program's keyboard names its client after opening it, maybe after the
// host read its start: each of many that come and go (the sequencer gives
// each the number the last one left) is announced.
TEST_F(IvkHostMIDITest, KeyboardsThatComeAndGoAreEachAnnounced) {
    ASSERT_EQ(Command("midi.create", "", Json::Value())["result"].asInt(), 1);
    ASSERT_FALSE(Announced().empty());
    for (int i = 0; i < 100; ++i) {
        quorvex::test::PeerProcess client;
        ASSERT_TRUE(client.launch({ZV_SEQKEYBOARD_PATH, "Pad " + std::to_string(i), "1"}));
        const std::string uid = client.readValue("ready");
        ASSERT_FALSE(uid.empty());
        for (bool announced = false; !announced;) {
            const Json::Value notice = host.done("notice", 10000);
            ASSERT_FALSE(notice.isNull()) << "keyboard " << i << " (client " << uid << ") was not announced";
            announced = notice["event"].asInt() == 11 && notice["uid"].asString() == uid;
        }
        EXPECT_EQ(client.finish(), 0);
    }
}

// Keyboards that come and go are input a local program can repeat at will:
// each arrival and departure writes one line at most, and beyond a handful
// in an interval they are one count, whose numbers and the lines written
// add up to what came and went. What the layers below do for each (the
// candidate, its connector, the device table) is at the debug level.
TEST_F(IvkHostMIDITest, KeyboardsThatComeAndGoWriteALineEachAndAFloodOneCount) {
    ASSERT_EQ(Command("midi.create", "", Json::Value())["result"].asInt(), 1);
    ASSERT_FALSE(Announced().empty());
    const size_t before = LogLines().size();
    const int kClients = 40;
    for (int i = 0; i < kClients; ++i) {
        quorvex::test::PeerProcess client;
        ASSERT_TRUE(client.launch({ZV_SEQKEYBOARD_PATH, "Pad " + std::to_string(i), "1"}));
        const std::string uid = client.readValue("ready");
        ASSERT_FALSE(uid.empty());
        for (int wanted = 11; wanted <= 12; ++wanted) {
            if (wanted == 12) {
                EXPECT_EQ(client.finish(), 0);
            }
            for (bool told = false; !told;) {
                const Json::Value notice = host.done("notice", 10000);
                ASSERT_FALSE(notice.isNull()) << "client " << uid << ": no notice " << wanted;
                told = notice["event"].asInt() == wanted && notice["uid"].asString() == uid;
            }
        }
    }
    // The module's end writes what is still counted, beside its own lines.
    const size_t cameAndWent = LogLines().size();
    EXPECT_TRUE(Command("midi.destroy", "", Json::Value())["ok"].asBool());
    const std::vector<std::string> lines = LogLines();
    // Debug builds write the debug level's traces; release builds leave
    // them out.
    const bool kCountDebugLines = quorvex::base::kReleaseBuild;
    const std::regex entry("^\\[[0-9]+:[0-9]+\\] ");
    const std::regex counted("([0-9]+) more MIDI device arrivals and ([0-9]+) departures");
    size_t written = 0, arrivals = 0, departures = 0;
    std::string first;
    bool debugEntry = false;
    for (size_t i = before; i < lines.size(); ++i) {
        if (std::regex_search(lines[i], entry)) debugEntry = lines[i].compare(0, 6, "[26:4]") == 0;
        if (debugEntry && !kCountDebugLines) continue;
        if (i < cameAndWent && ++written <= 30) first += lines[i] + "\n";
        std::smatch numbers;
        if (std::regex_search(lines[i], numbers, counted)) {
            arrivals += std::stoul(numbers[1]);
            departures += std::stoul(numbers[2]);
        }
        arrivals += lines[i].find("MIDI device arrived") != std::string::npos;
        departures += lines[i].find("MIDI device left") != std::string::npos;
    }
    EXPECT_LE(written, 24u) << "lines for " << kClients << " arrivals and departures; the first:\n" << first;
    EXPECT_EQ(arrivals, static_cast<size_t>(kClients)) << first;
    EXPECT_EQ(departures, static_cast<size_t>(kClients)) << first;
}

// Another program's client that takes the synthesizer's name, before the
// module starts or after, is a device like any other: the synthesizer is
// the one of the host's own process.
TEST_F(IvkHostMIDITest, AClientNamedLikeTheSynthesizerIsNotTakenForIt) {
    quorvex::test::PeerProcess early, late;
    ASSERT_TRUE(early.launch({ZV_SEQKEYBOARD_PATH, "FLUID Synth (1)", "1"}));
    const std::string earlyUid = early.readValue("ready");
    ASSERT_EQ(Command("midi.create", "", Json::Value())["result"].asInt(), 1);
    const std::string synthUid = Announced();
    ASSERT_FALSE(synthUid.empty());
    ASSERT_TRUE(late.launch({ZV_SEQKEYBOARD_PATH, "FLUID Synth (2)", "1"}));
    const std::string lateUid = late.readValue("ready");
    std::map<std::string, int> subTypes;
    while (!subTypes.count(lateUid)) {
        const Json::Value notice = host.done("notice", 10000);
        ASSERT_FALSE(notice.isNull()) << "client " << lateUid << " was not announced";
        if (notice["event"].asInt() == 11) subTypes[notice["uid"].asString()] = notice["subType"].asInt();
    }
    EXPECT_NE(synthUid, earlyUid);
    EXPECT_NE(synthUid, lateUid);
    EXPECT_EQ(subTypes[lateUid], 0) << "the late one was taken for the synthesizer";
    if (subTypes.count(earlyUid)) {
        EXPECT_EQ(subTypes[earlyUid], 0);
    }
}

// Notes and controller changes from a keyboard are input from outside:
// they reach the host's callbacks, and the log gets no line per record
// (release builds leave out even the debug level's).
TEST_F(IvkHostMIDITest, AFloodOfNotesWritesNoLinePerNote) {
    ASSERT_EQ(Command("midi.create", "", Json::Value())["result"].asInt(), 1);
    ASSERT_FALSE(Announced().empty());
    const int keysId = Command("midi.createDevice", "uid", keysUid)["id"].asInt();
    ASSERT_GE(keysId, 0);
    const size_t before = LogLines().size();
    // Each burst fits the sequencer's input pool of the watcher's client.
    const int bursts = 4, notes = 500, changes = 20;
    for (int burst = 0; burst < bursts; ++burst) {
        ASSERT_EQ(keyboard.command("burst 0 " + std::to_string(notes) + " 90"), "sent");
        for (int i = 0; i < notes; ++i) {
            const Json::Value played = host.done("midi", 10000);
            ASSERT_FALSE(played.isNull()) << "note " << i << " of burst " << burst;
            ASSERT_EQ(played["event"].asInt(), 16);
        }
    }
    for (int i = 0; i < changes; ++i) {
        ASSERT_EQ(keyboard.command("cc 0 7 " + std::to_string(i)), "sent");
        const Json::Value changed = host.done("midi", 10000);
        ASSERT_FALSE(changed.isNull()) << "change " << i;
        ASSERT_EQ(changed["event"].asInt(), 20);
    }
    const std::vector<std::string> lines = LogLines();
    EXPECT_TRUE(Command("midi.destroy", "", Json::Value())["ok"].asBool());
    // Debug builds write the debug level's traces; release builds leave out
    // even the debug level.
    const bool kCountDebugLines = quorvex::base::kReleaseBuild;
    size_t written = 0;
    std::string first;
    bool debugEntry = false;
    // An entry begins with its module and level; the lines of its text that
    // follow carry none.
    const std::regex entry("^\\[[0-9]+:[0-9]+\\] ");
    for (size_t i = before; i < lines.size(); ++i) {
        if (std::regex_search(lines[i], entry)) debugEntry = lines[i].compare(0, 6, "[26:4]") == 0;
        if (debugEntry && !kCountDebugLines) continue;
        if (++written <= 20) first += lines[i] + "\n";
    }
    EXPECT_LT(written, 20u) << "lines for " << bursts * notes + changes << " records; the first:\n" << first;
}

}  // namespace
