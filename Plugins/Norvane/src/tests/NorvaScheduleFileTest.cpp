#include <gtest/gtest.h>

#include "NorvaScheduleFile.h"
#include "TempDir.h"
#include "WConfigManager.h"
#include "WNorvaOAI.h"

namespace {

using W::NorvaScheduleFile;
namespace test = quorvex::test;

const char kSchedule[] = R"({"rsp": {"stat": "ok", "channel": [
  {"source": "11", "name": "One", "number": "7", "content": [
    {"id": "a", "title": "T\u00e9", "starttime": "2026-12-19 10:00:00", "duration": "90min",
     "genres": [{"id": "g"}], "poster": {"url": "u", "width": "9"}},
    {"id": "b", "poster": {}},
    {"id": "c"}]},
  {"source": "12", "content": []}]}})";

W::WDateTime nineHours() {
    return W::WDateTime::fromString("+09:00", 4, -1);
}

// The file's statuses, and what the caller's container keeps: a failure
// before the read leaves it as it was.
TEST(NorvaScheduleFileTest, FilesGiveTheirStatuses) {
    test::TempDir dir;
    const struct {
        const char* name;
        const char* text;
        int status;
        int count;
    } cases[] = {
        {"valid", kSchedule, 0, 3},
        {"empty", "", -56, 5},
        {"html", "<html/>", -56, 5},
        {"norsp", R"({"channel": [{"content": []}]})", -57, 5},
        {"emptyerr", R"({"rsp": {"err": "", "channel": [{"content": []}]}})", -57, 5},
        {"noch", R"({"rsp": {"stat": "ok", "channel": []}})", -57, 5},
        {"kind", R"({"rsp": {"channel": [{"content": [{"id": {"x": 1}}]}]}})", -16, -1},
        {"nocontent", R"({"rsp": {"channel": [{"source": "1"}]}})", 0, 0},
    };
    for (const auto& c : cases) {
        const std::string path = dir.write(c.name, c.text);
        std::string text;
        W::WContainer<W::WNVContent> items;
        items.setCount(5);
        int status = NorvaScheduleFile::load(path, NorvaScheduleFile::kDefaultMaxBytes, text);
        if (status == 0) status = NorvaScheduleFile::parse(text, nineHours(), items);
        EXPECT_EQ(status, c.status) << c.name;
        EXPECT_EQ(items.getCount(), c.count) << c.name;
    }
}

TEST(NorvaScheduleFileTest, ProgrammesCarryTheirChannelAndTheServerOffset) {
    W::WContainer<W::WNVContent> items;
    ASSERT_EQ(NorvaScheduleFile::parse(kSchedule, nineHours(), items), 0);
    ASSERT_EQ(items.getData().size(), 3u);
    const W::WNVContent& first = items.getData().front();
    EXPECT_EQ(first.getTitle(), "T\xc3\xa9");
    EXPECT_EQ(first.getDuration(), 90);
    EXPECT_EQ(first.getStartTime().toString(), "2026-12-19T19:00:00+09:00");
    EXPECT_EQ(first.getChannel().getSource(), "11");
    ASSERT_EQ(first.getPoster().size(), 1u);
    EXPECT_EQ(first.getPoster().front().getURL(), "u");
    // Only url, type and index of a poster are read.
    EXPECT_EQ(first.getPoster().front().getWidth(), 0);
    EXPECT_TRUE(std::next(items.getData().begin())->getPoster().empty());
}

// A file larger than the bound is refused before it is read; the bound is
// an option.
TEST(NorvaScheduleFileTest, SizeBoundAndMissingFiles) {
    test::TempDir dir;
    std::string text;
    EXPECT_EQ(NorvaScheduleFile::load(dir.path() + "/absent", 1 << 20, text), -403);
    EXPECT_EQ(NorvaScheduleFile::load(dir.path(), 1 << 20, text), -403);
    const std::string path = dir.write("big", kSchedule);
    EXPECT_EQ(NorvaScheduleFile::load(path, sizeof kSchedule - 2, text), -403);
    EXPECT_EQ(NorvaScheduleFile::load(path, sizeof kSchedule - 1, text), 0);
    EXPECT_EQ(text, kSchedule);

    ASSERT_TRUE(W::WConfigManager::getInstance()->load(
        dir.write("config.json", R"({"providers": {"Norvane": {"norva_schedule_max_bytes": "100"}}})")));
    W::WNorvaOAI plugin;
    W::WContainer<W::WNVContent> items;
    EXPECT_EQ(plugin.getTodaySchedule(path, items), -403);
    ASSERT_TRUE(W::WConfigManager::getInstance()->load(dir.write("config2.json", R"({"providers": {}})")));
    W::WNorvaOAI unbounded;
    EXPECT_EQ(unbounded.getTodaySchedule(path, items), 0);
    EXPECT_EQ(items.getCount(), 3);
}

}  // namespace
