// What the guide plug-in relies on of the stand-in TV.
#include "FakeTv.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <atomic>
#include <memory>
#include <thread>

#include "CReminder.h"
#include "TempDir.h"
#include "TvServices.h"
#include "WaitFor.h"

namespace {

const char* const kGuide = R"({
  "clock": {"utc": 1000000, "zone_minutes": 540, "dst": true},
  "web_root": "web",
  "pvr": {"supported": true, "devices": 2, "formatted": false, "recordings": [{"mode": 1, "major": 5, "minor": 1}]},
  "channels": [
    {"mode": 1, "major": 5, "minor": 1, "name": "0041d800", "ptc": 9,
     "programs": [{"event": 2, "start": 1007200, "end": 1010800, "title": "0042"},
                  {"event": 1, "start": 1003600, "end": 1007200, "title": "0041"}]},
    {"mode": 1, "major": 6, "minor": 0, "hidden": true},
    {"mode": 0, "major": 7, "minor": 0, "digital": false}],
  "reminders": [{"program": {"mode": 1, "major": 5, "minor": 1, "event": 1}, "reserve": 1}]
})";

Json::Value command(const std::string& line) {
    Json::Value answer;
    std::string errors;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    const std::string text = tvapp::command(line);
    reader->parse(text.data(), text.data() + text.size(), &answer, &errors);
    return answer;
}

class FakeTv : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(tvapp::loadGuide(m_folder.write("guide.json", kGuide)), ""); }
    quorvex::test::TempDir m_folder;
};

TEST_F(FakeTv, ChannelKeysSelectOneSourceTypeAndLeaveHiddenChannelsOut) {
    TCChannel selection;
    selection.SetType(4);  // the cable source type
    TCObjectSortedList keys;
    int count = -1;
    ASSERT_TRUE(g_pAppTV->QueryChannelKeys(selection, count, TCChannelKey(0), &keys, 1));
    ASSERT_EQ(count, 1);
    ASSERT_TRUE(keys.Seek(0, 0));
    std::unique_ptr<TCChannelKey> key(static_cast<TCChannelKey*>(keys.Data()));
    keys.Delete();
    TCChannel channel;
    ASSERT_TRUE(g_pAppTV->ExistChannel(*key, &channel, 0));
    EXPECT_EQ(channel.Major(), 5);
    EXPECT_EQ(channel.PTC(), 9);
    EXPECT_EQ(channel.GetChannelNameLength(), 4);
    // A reload makes old keys name nothing.
    ASSERT_EQ(tvapp::loadGuide(m_folder.path() + "/guide.json"), "");
    EXPECT_FALSE(g_pAppTV->ExistChannel(*key, &channel, 0));

    CCSortedList programmes;
    ASSERT_TRUE(g_pAppTV->QueryPrograms(channel, 0, 0xFFFFFFFFu, &programmes));
    ASSERT_EQ(programmes.Size(), 2u);  // in start order
    for (bool more = programmes.Seek(0, 0); more; more = programmes.Seek(0, 0)) {
        delete programmes.Data();
        programmes.Delete();
    }
    ASSERT_TRUE(g_pAppTV->QueryPrograms(channel, 1007300, 100, &programmes));
    ASSERT_EQ(programmes.Size(), 1u);
    programmes.Seek(0, 0);
    EXPECT_EQ(static_cast<TCProgram*>(programmes.Data())->EventId(), 2);
    delete programmes.Data();
}

TEST_F(FakeTv, ClockReportsLocalEpochZoneAndDaylightSaving) {
    EXPECT_EQ(CTimerUtil::GetCurrentEpochTime(), 1000000 + 540 * 60 + 3600);
    EXPECT_TRUE(CTimerUtil::FlagDST());
    int reserved = 0, minutes = 0;
    g_pAppTV->GetTimeZone(reserved, minutes);
    EXPECT_EQ(minutes, 540);
    command(R"({"cmd":"clock","utc":5,"zone_minutes":-60,"dst":false})");
    command(R"({"cmd":"advance","seconds":10})");
    EXPECT_EQ(CTimerUtil::GetCurrentEpochTime(), 15 - 3600);
}

TEST_F(FakeTv, RemindersKeepUidsAndRefuseSameTimeDuplicates) {
    CReminder* manager = CReminder::GetInstance();
    ASSERT_NE(manager, nullptr);
    int count = 0;
    std::vector<CRemindInfo> list;
    manager->GetRemindItemByType(count, list, 2);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(list[0].UID(), 1);
    EXPECT_EQ(list[0].StartTime(), 1003600 + 540 * 60 + 3600);  // local epoch
    TCProgram details;
    list[0].CopyDetailsInto(details);
    EXPECT_EQ(details.StartTime(), 1003600u);
    EXPECT_EQ(details.EventId(), 1);

    CRemindInfo again = list[0];
    EXPECT_FALSE(manager->AddRemindItem(again, false));  // same time
    CRemindInfo other = list[0];
    other.SetStartTime(other.StartTime() + 600);
    std::vector<CRemindInfo> overlapping;
    manager->GetOverlappingRemindItems(other, overlapping);
    EXPECT_EQ(overlapping.size(), 1u);
    ASSERT_TRUE(manager->AddRemindItem(other, false));
    EXPECT_EQ(other.UID(), 2);
    command(R"({"cmd":"fail","adds":1})");
    other.SetStartTime(other.StartTime() + 60000);
    EXPECT_FALSE(manager->AddRemindItem(other, false));
    EXPECT_TRUE(manager->DeleteRemindItemByUid(2));
    EXPECT_FALSE(manager->DeleteRemindItemByUid(2));
    EXPECT_EQ(command(R"({"cmd":"reminders"})")["reminders"].size(), 1u);
    EXPECT_FALSE(command(R"({"cmd":"delete_reminder","uid":9})")["ok"].asBool());
    EXPECT_FALSE(command("not json")["ok"].asBool());
}

// A held lookup waits, and the TV answers everything else meanwhile.
TEST_F(FakeTv, AHeldReminderLookupWaitsUntilReleased) {
    CReminder* manager = CReminder::GetInstance();
    ASSERT_NE(manager, nullptr);
    TCProgram programme;
    CRemindInfo found;
    EXPECT_FALSE(command(R"({"cmd":"lookup_waiting"})")["waiting"].asBool());
    command(R"({"cmd":"hold_lookup"})");
    std::atomic<bool> done{false};
    std::thread lookup([&] {
        manager->FindRemindItemFromProgram(programme, found);
        done = true;
    });
    ASSERT_TRUE(
        quorvex::test::waitFor([] { return command(R"({"cmd":"lookup_waiting"})")["waiting"].asBool(); }));
    EXPECT_EQ(command(R"({"cmd":"reminders"})")["reminders"].size(), 1u);
    EXPECT_FALSE(done);
    command(R"({"cmd":"release_lookup"})");
    lookup.join();
    EXPECT_FALSE(command(R"({"cmd":"lookup_waiting"})")["waiting"].asBool());
    // The hold took one lookup; the next does not wait.
    EXPECT_FALSE(manager->FindRemindItemFromProgram(programme, found));
}

TEST_F(FakeTv, RecorderAndChannelSourcesAsTheTvReportsThem) {
    EXPECT_EQ(CPVRWrapper::GetDevTotal(), 2);
    EXPECT_FALSE(CPVRWrapper::IsExistRecDevice());
    ASSERT_EQ(CPVRWrapper::GetCurrentRecordingCount(), 1);
    TCChannel recording;
    ASSERT_TRUE(CPVRWrapper::GetRecordingChannel(recording, 1));
    ws_epg_channel_source* source = t_create_channel_source(&recording);
    ASSERT_NE(source, nullptr);
    EXPECT_STREQ(source->id, "cid-001-5-1");
    EXPECT_STREQ(source->name, "A\xEF\xBF\xBD");  // the lone surrogate replaced
    EXPECT_STREQ(source->antenna, "CABLE");
    EXPECT_STREQ(source->service_type, "TV");
    t_delete_channel_source(source);
    EXPECT_TRUE(CPVRWrapper::StopRecording(recording, true));
    EXPECT_EQ(CPVRWrapper::GetCurrentRecordingCount(), 0);
    EXPECT_EQ(command(R"({"cmd":"stops"})")["stops"][0]["major"].asInt(), 5);
    char* root = nullptr;
    ASSERT_EQ(UPnP_CD_GetWebRootPath(&root), 0);
    EXPECT_EQ(std::string(root), m_folder.path() + "/web");
    std::free(root);
}

}  // namespace

namespace {

TEST(FakeTvFiles, MalformedGuidesAndCommandsAreErrors) {
    quorvex::test::TempDir folder;
    EXPECT_NE(tvapp::loadGuide(folder.write("bad.json", R"({"channels": [{"mode": "air"}]})")), "");
    EXPECT_NE(tvapp::loadGuide(folder.write("deep.json", std::string(200, '['))), "");
    EXPECT_NE(tvapp::loadGuide(folder.path() + "/missing.json"), "");
    EXPECT_FALSE(command(R"({"cmd":"advance","seconds":"soon"})")["ok"].asBool());
    EXPECT_FALSE(command(R"({"cmd":"nothing"})")["ok"].asBool());
}

}  // namespace
