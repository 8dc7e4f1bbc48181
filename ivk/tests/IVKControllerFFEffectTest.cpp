#include <gtest/gtest.h>
#include <json/json.h>
#include <linux/input.h>

#include <memory>
#include <string>
#include <vector>

#include "IVKControllerConnector.h"
#include "IVKControllerDevice.h"
#include "IVKControllerFFEffect.h"
#include "ServedEventDevices.h"
#include "TempDir.h"

namespace {

using quorvex::test::ServedEventDevices;

Json::Value Codes(std::initializer_list<int> codes) {
    Json::Value list(Json::arrayValue);
    for (int code : codes) list.append(code);
    return list;
}

// The node's records in short: "upload <id> <type> <length>ms" with the
// rumble's magnitudes, "play"/"stop"/"write" of an EV_FF write, "remove <id>".
std::vector<std::string> Summary(const Json::Value& log) {
    std::vector<std::string> lines;
    for (const Json::Value& record : log) {
        const std::string op = record["op"].asString();
        std::string line;
        if (op == "upload") {
            line = "upload " + record["id"].asString() + " " + record["type"].asString() + " " +
                   record["length"].asString() + "ms";
            if (record["type"].asInt() == FF_RUMBLE)
                line += " " + record["strong"].asString() + "/" + record["weak"].asString();
        } else if (op == "remove") {
            line = "remove " + record["id"].asString();
        } else if (record["type"].asInt() == EV_FF && record["code"].asInt() < FF_GAIN) {
            line = std::string(record["value"].asInt() ? "play " : "stop ") + record["code"].asString();
        } else {
            line = "write " + record["type"].asString() + " " + record["code"].asString() + " " +
                   record["value"].asString();
        }
        lines.push_back(line);
    }
    return lines;
}

// Wired controllers whose event nodes evdevfs serves: "rumble" plays only
// rumbles, "all" every kind with a default, "none" no effect, "small"
// rumbles with room for one effect.
class IVKControllerFFEffectTest : public testing::Test {
protected:
    void SetUp() override {
        const std::string reason = ServedEventDevices::Usable();
        if (!reason.empty()) GTEST_SKIP() << reason;
        Json::Value fixture;
        auto node = [&](const char* name, Json::Value ff, int effects) {
            Json::Value entry;
            entry["name"] = name;
            entry["keys"] = Codes({BTN_A, BTN_B});
            entry["ff"] = ff;
            entry["effects"] = effects;
            fixture["nodes"].append(entry);
        };
        node("rumble", Codes({FF_RUMBLE}), 16);
        node("all", Codes({FF_RUMBLE, FF_PERIODIC, FF_CONSTANT, FF_SPRING, FF_DAMPER, FF_SINE, FF_GAIN}), 16);
        node("none", Json::Value(Json::arrayValue), 16);
        node("small", Codes({FF_RUMBLE}), 1);
        ASSERT_TRUE(devices.Serve(fixture, root.path() + "/dtv"));
    }
    void TearDown() override {
        if (device) device->Destroy();
    }

    // The controller device of a node, created as its device manager does.
    IVKControllerDevice& Device(const char* node) {
        snprintf(record.handler, sizeof record.handler, "%s/dtv/%s", root.path().c_str(), node);
        record.subType = IVK_SUBTYPE_JOYSTICK;
        connector = std::make_unique<IVKControllerConnector>(&record);
        device = std::make_unique<IVKControllerDevice>(connector.get(), 0);
        EXPECT_EQ(device->Create(), IVK_OK);
        return *device;
    }
    // An effect object of its own on the node's open connector.
    IVKControllerFFEffect& Effects(const char* node) {
        Device(node);
        effects = std::make_unique<IVKControllerFFEffect>(connector.get());
        effects->CheckEffects();
        return *effects;
    }

    quorvex::test::TempDir root;
    ServedEventDevices devices;
    _IVKDetailDevInfo record{};
    std::unique_ptr<IVKControllerConnector> connector;
    std::unique_ptr<IVKControllerDevice> device;
    std::unique_ptr<IVKControllerFFEffect> effects;
};

TEST_F(IVKControllerFFEffectTest, TheDeviceSaysWhichKindsAreSupported) {
    const struct {
        const char* node;
        std::vector<bool> kinds;  // 0 to 9
    } cases[] = {
        {"rumble", {false, false, false, false, true, true, false, false, false, false}},
        {"all", {true, true, true, true, true, true, false, false, false, false}},
        {"none", std::vector<bool>(10, false)},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.node);
        IVKControllerDevice& pad = Device(test.node);
        for (int kind = 0; kind < 10; ++kind)
            EXPECT_EQ(pad.IsSupportedFFEffect(kind), test.kinds[kind]) << kind;
        EXPECT_FALSE(pad.IsSupportedFFEffect(-1));
        EXPECT_FALSE(pad.IsSupportedFFEffect(10));
        EXPECT_EQ(pad.IsFFEffectSupported(), test.kinds[FF_EFFECT_STRONG_RUMBLE]);
        device->Destroy();
        device.reset();
    }
}

TEST_F(IVKControllerFFEffectTest, PlayingUploadsTheEffectAndStartsIt) {
    const struct {
        const char* name;
        int kind, seconds, strength;
        const char* upload;
    } cases[] = {
        // At most ten seconds and full strength.
        {"strong rumble, 20 s at 100%", FF_EFFECT_STRONG_RUMBLE, 20, 100, "upload 0 80 10000ms 65535/0"},
        {"defaults kept", FF_EFFECT_WEAK_RUMBLE, -1, -1, "upload 0 80 1000ms 32768/49152"},
        {"strength above 100", FF_EFFECT_STRONG_RUMBLE, 3, 250, "upload 0 80 3000ms 65535/0"},
        {"half strength", FF_EFFECT_STRONG_RUMBLE, 0, 50, "upload 0 80 0ms 32767/0"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        IVKControllerDevice& pad = Device("rumble");
        const size_t before = devices.Log("rumble").size();
        EXPECT_EQ(pad.PlayFFEffect(test.kind, test.seconds, test.strength), IVK_OK);
        std::vector<std::string> lines = Summary(devices.Log("rumble"));
        lines.erase(lines.begin(), lines.begin() + static_cast<long>(before));
        EXPECT_EQ(lines, (std::vector<std::string>{test.upload, "play 0"}));
        // Destroy leaves no effect on the device.
        device->Destroy();
        device.reset();
        EXPECT_EQ(Summary(devices.Log("rumble")).back(), "remove 0");
    }
}

TEST_F(IVKControllerFFEffectTest, OneEffectIsOnTheDeviceAtATime) {
    IVKControllerDevice& pad = Device("rumble");
    EXPECT_EQ(pad.PlayFFEffect(2, 100), IVK_OK);
    // The same kind again: stopped, updated under its id, started anew.
    EXPECT_EQ(pad.PlayFFEffect(FF_EFFECT_STRONG_RUMBLE, 5, -1), IVK_OK);
    // Another kind: the first is removed before the second is uploaded.
    EXPECT_EQ(pad.PlayFFEffect(FF_EFFECT_WEAK_RUMBLE, 1, -1), IVK_OK);
    EXPECT_EQ(pad.StopFFEffect(), IVK_OK);
    EXPECT_EQ(Summary(devices.Log("rumble")),
              (std::vector<std::string>{"upload 0 80 2000ms 65535/0", "play 0", "stop 0",
                                        "upload 0 80 5000ms 65535/0", "play 0", "stop 0", "remove 0",
                                        "upload 0 80 1000ms 32768/49152", "play 0", "stop 0"}));
}

TEST_F(IVKControllerFFEffectTest, FailuresAreReportedAndLeaveTheDeviceAlone) {
    IVKControllerDevice& pad = Device("rumble");
    // Nothing played yet, a kind the device lacks, a negative duration.
    EXPECT_EQ(pad.StopFFEffect(), IVK_ERR_FAIL);
    EXPECT_EQ(pad.PlayFFEffect(FF_EFFECT_CONSTANT, 1, 50), IVK_ERR_FAIL);
    EXPECT_EQ(pad.PlayFFEffect(FF_EFFECT_STRONG_RUMBLE, -5, 50), IVK_ERR_FAIL);
    EXPECT_EQ(pad.PlayFFEffect(FF_EFFECT_STRONG_RUMBLE, 1, -7), IVK_ERR_FAIL);
    EXPECT_EQ(pad.PlayFFEffect(12, 1, 50), IVK_ERR_FAIL);
    EXPECT_TRUE(devices.Log("rumble").empty());

    // A controller without force feedback.
    device->Destroy();
    IVKControllerDevice& plain = Device("none");
    EXPECT_EQ(plain.PlayFFEffect(1, 50), IVK_ERR_FAIL);
    EXPECT_EQ(plain.StopFFEffect(), IVK_ERR_FAIL);
    EXPECT_TRUE(devices.Log("none").empty());
}

TEST_F(IVKControllerFFEffectTest, AFullDeviceRefusesTheUploadAndTheEntryStaysNotUploaded) {
    IVKControllerFFEffect& ff = Effects("small");
    ASSERT_EQ(ff.UploadEffect(FF_EFFECT_STRONG_RUMBLE, 1, 100), IVK_OK);
    EXPECT_EQ(ff.UploadEffect(FF_EFFECT_WEAK_RUMBLE, 1, 100), IVK_ERR_FAIL);
    EXPECT_FALSE(ff.m_FFEffects[FF_EFFECT_WEAK_RUMBLE].bIsUploaded);
    EXPECT_EQ(ff.m_FFEffects[FF_EFFECT_WEAK_RUMBLE].effect.id, -1);
    EXPECT_EQ(ff.ControlEffect(FF_EFFECT_WEAK_RUMBLE, TYPE_FF_CTRL_PLAY), IVK_ERR_INVALID_PARAM);
    EXPECT_EQ(ff.RemoveEffect(FF_EFFECT_WEAK_RUMBLE), IVK_ERR_INVALID_PARAM);
    // Once the first is removed there is room again.
    EXPECT_EQ(ff.RemoveEffect(FF_EFFECT_STRONG_RUMBLE), IVK_OK);
    EXPECT_EQ(ff.m_FFEffects[FF_EFFECT_STRONG_RUMBLE].effect.id, -1);
    EXPECT_EQ(ff.UploadEffect(FF_EFFECT_WEAK_RUMBLE, 1, 100), IVK_OK);
    EXPECT_EQ(Summary(devices.Log("small")),
              (std::vector<std::string>{"upload 0 80 1000ms 65535/0", "remove 0",
                                        "upload 0 80 1000ms 65535/49152"}));
}

TEST_F(IVKControllerFFEffectTest, ControlCodesBecomeForceFeedbackEvents) {
    IVKControllerFFEffect& ff = Effects("all");
    ASSERT_EQ(ff.UploadEffect(FF_EFFECT_PERIODIC, 1, -1), IVK_OK);
    const struct {
        int control, argument, result;
        const char* event;  // null: nothing is written
    } cases[] = {
        {TYPE_FF_CTRL_PLAY, 0, IVK_OK, "play 0"},
        {TYPE_FF_CTRL_STOP, 0, IVK_OK, "stop 0"},
        {TYPE_FF_CTRL_GAIN, 50, IVK_OK, "write 21 96 32767"},
        {TYPE_FF_CTRL_GAIN, 300, IVK_OK, "write 21 96 65535"},
        {TYPE_FF_CTRL_GAIN, -3, IVK_ERR_INVALID_PARAM, nullptr},
        {TYPE_FF_CTRL_AUTOCENTER_OFF, 0, IVK_OK, "write 21 97 0"},
        {TYPE_FF_CTRL_AUTOCENTER, -1, IVK_OK, "write 21 97 65535"},
        {TYPE_FF_CTRL_AUTOCENTER, 20, IVK_OK, "write 21 97 13107"},
        // The device would ignore more than full strength.
        {TYPE_FF_CTRL_AUTOCENTER, 200, IVK_OK, "write 21 97 65535"},
        {TYPE_FF_CTRL_AUTOCENTER, -2, IVK_ERR_INVALID_PARAM, nullptr},
        {5, 0, IVK_ERR_INVALID_PARAM, nullptr},
        {-1, 0, IVK_ERR_INVALID_PARAM, nullptr},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(std::to_string(test.control) + " " + std::to_string(test.argument));
        const size_t before = devices.Log("all").size();
        EXPECT_EQ(ff.ControlEffect(FF_EFFECT_PERIODIC, test.control, test.argument), test.result);
        const std::vector<std::string> lines = Summary(devices.Log("all"));
        if (test.event) {
            ASSERT_EQ(lines.size(), before + 1);
            EXPECT_EQ(lines.back(), test.event);
        } else {
            EXPECT_EQ(lines.size(), before);
        }
    }
    // Kinds not uploaded take no control code.
    EXPECT_EQ(ff.ControlEffect(FF_EFFECT_CONSTANT, TYPE_FF_CTRL_GAIN, 50), IVK_ERR_INVALID_PARAM);
    EXPECT_EQ(ff.ControlEffect(10, TYPE_FF_CTRL_PLAY), IVK_ERR_INVALID_PARAM);
}

TEST_F(IVKControllerFFEffectTest, StrengthSetsEachKindsOwnIntensity) {
    IVKControllerFFEffect& ff = Effects("all");
    for (int kind = FF_EFFECT_CONSTANT; kind <= FF_EFFECT_WEAK_RUMBLE; ++kind) {
        SCOPED_TRACE(kind);
        // A strength in the wrong field would make the periodic effect's
        // waveform unknown to the device, or the constant level negative.
        ASSERT_EQ(ff.UploadEffect(kind, 2, 100), IVK_OK);
        const Json::Value upload = devices.Log("all")[devices.Log("all").size() - 1];
        EXPECT_EQ(upload["length"].asInt(), 2000);
        switch (kind) {
            case FF_EFFECT_CONSTANT:
                EXPECT_EQ(upload["level"].asInt(), 0x7FFF);
                EXPECT_EQ(upload["direction"].asInt(), 0x6000);
                EXPECT_EQ(upload["attackLength"].asInt(), 256);
                break;
            case FF_EFFECT_PERIODIC:
                EXPECT_EQ(upload["waveform"].asInt(), FF_SINE);
                EXPECT_EQ(upload["magnitude"].asInt(), 0x7FFF);
                EXPECT_EQ(upload["period"].asInt(), 25);
                break;
            case FF_EFFECT_SPRING:
            case FF_EFFECT_DAMPER:
                EXPECT_EQ(upload["type"].asInt(), kind == FF_EFFECT_SPRING ? FF_SPRING : FF_DAMPER);
                for (const Json::Value& side : upload["conditions"]) {
                    EXPECT_EQ(side["rightSaturation"].asInt(), 65535);
                    EXPECT_EQ(side["leftSaturation"].asInt(), 65535);
                    EXPECT_EQ(side["rightCoefficient"].asInt(), 0x2000);
                }
                break;
            default:
                EXPECT_EQ(upload["strong"].asInt(), 65535);
                EXPECT_EQ(upload["weak"].asInt(), kind == FF_EFFECT_WEAK_RUMBLE ? 0xC000 : 0);
        }
    }
    // Every kind holds an id of its own on the device.
    std::vector<int> ids;
    for (int kind = FF_EFFECT_CONSTANT; kind <= FF_EFFECT_WEAK_RUMBLE; ++kind)
        ids.push_back(ff.m_FFEffects[kind].effect.id);
    EXPECT_EQ(ids, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    ff.ClearEffect();
    EXPECT_EQ(Summary(devices.Log("all")).back(), "remove 5");
    for (const auto& entry : ff.m_FFEffects) EXPECT_FALSE(entry.bIsUploaded);
}

TEST_F(IVKControllerFFEffectTest, AnUnpluggedControllerFailsToPlay) {
    IVKControllerDevice& pad = Device("rumble");
    ASSERT_EQ(pad.PlayFFEffect(1, 100), IVK_OK);
    ASSERT_TRUE(devices.Unplug("rumble"));
    EXPECT_EQ(pad.PlayFFEffect(1, 100), IVK_ERR_FAIL);
    EXPECT_EQ(pad.StopFFEffect(), IVK_ERR_FAIL);
}

}  // namespace
