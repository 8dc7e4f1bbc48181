#include "MemoryReport.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <map>
#include <sstream>

#include "ProcessRunner.h"
#include "TestPaths.h"

namespace quorvex {
namespace util {
namespace {

std::map<std::string, const MemorySection*> byName(const MemoryReport& report) {
    std::map<std::string, const MemorySection*> sections;
    for (const auto& section : report.sections) sections[section->name] = section.get();
    return sections;
}

TEST(MemoryReportTest, SumsTheFixturePerObject) {
    std::ifstream in(quorvex::test::testDataPath("smaps-sample"));
    ASSERT_TRUE(in);
    MemoryReport report;
    report.parse(in);

    // Largest resident size first; the flags lines make no sections.
    ASSERT_EQ(3u, report.sections.size());
    EXPECT_EQ("", report.sections[0]->name);
    EXPECT_EQ("[heap]", report.sections[1]->name);
    EXPECT_EQ("/lib/x.so", report.sections[2]->name);

    struct Expected {
        uint64_t rss, shared, sharedClean, sharedDirty, priv, privateClean, privateDirty;
    };
    const std::map<std::string, Expected> expected = {
        {"", {100, 3, 0, 3, 97, 0, 97}},
        // The last line has no newline and still counts.
        {"[heap]", {40, 1, 0, 1, 40, 0, 40}},
        {"/lib/x.so", {12, 2, 2, 0, 10, 6, 4}},
    };
    for (const auto& entry : byName(report)) {
        const Expected& e = expected.at(entry.first);
        const MemorySection& s = *entry.second;
        EXPECT_EQ(e.rss, s.Rss) << entry.first;
        EXPECT_EQ(e.shared, s.Shared) << entry.first;
        EXPECT_EQ(e.sharedClean, s.Shared_Clean) << entry.first;
        EXPECT_EQ(e.sharedDirty, s.Shared_Dirty) << entry.first;
        EXPECT_EQ(e.priv, s.Private) << entry.first;
        EXPECT_EQ(e.privateClean, s.Private_Clean) << entry.first;
        EXPECT_EQ(e.privateDirty, s.Private_Dirty) << entry.first;
        EXPECT_EQ(0u, s.Pss + s.Swap) << entry.first;
    }
    EXPECT_EQ(152u, report.Rss);
    EXPECT_EQ(6u, report.Shared);
    EXPECT_EQ(2u, report.Shared_Clean);
    EXPECT_EQ(4u, report.Shared_Dirty);
    EXPECT_EQ(147u, report.Private);
    EXPECT_EQ(6u, report.Private_Clean);
    EXPECT_EQ(141u, report.Private_Dirty);
    EXPECT_EQ(0u, report.Pss + report.Swap);

    // A second read adds to the same sections and totals.
    std::ifstream again(quorvex::test::testDataPath("smaps-sample"));
    report.parse(again);
    EXPECT_EQ(3u, report.sections.size());
    EXPECT_EQ(304u, report.Rss);
    EXPECT_EQ(24u, byName(report).at("/lib/x.so")->Rss);
}

// An independent reading of the same text: per object, the sum of the
// "Rss:" lines of its mappings.
const char* const rssOracle = R"(
import re, sys
sums = {}
name = None
for line in sys.stdin.read().split('\n'):
    words = line.split(' ')
    words = [w for w in words if w]
    if words and re.fullmatch(r'[0-9a-f]+-[0-9a-f]+', words[0]):
        name = words[5] if len(words) >= 6 else ''
        sums.setdefault(name, 0)
    elif name is not None and len(words) >= 2 and words[0] == 'Rss:':
        sums[name] += int(words[1])
for name, rss in sorted(sums.items(), key=lambda item: (-item[1], item[0])):
    print('%d %s' % (rss, name))
)";

TEST(MemoryReportTest, ReadsThisProcessLikeAnIndependentParser) {
    std::string text;
    ASSERT_TRUE(readSmaps(text));
    ASSERT_FALSE(text.empty());

    MemoryReport report;
    std::istringstream in(text);
    report.parse(in);
    const test::CommandResult oracle = test::runPython(rssOracle, text);
    ASSERT_EQ(0, oracle.exitCode);

    std::map<std::string, uint64_t> expected;
    std::istringstream lines(oracle.output);
    uint64_t rss;
    uint64_t total = 0;
    while (lines >> rss) {
        std::string name;
        std::getline(lines, name);
        expected[name.empty() ? name : name.substr(1)] = rss;
        total += rss;
    }
    std::map<std::string, uint64_t> actual;
    for (const auto& section : report.sections) actual[section->name] = section->Rss;
    EXPECT_EQ(expected, actual);
    EXPECT_EQ(total, report.Rss);
    for (size_t i = 1; i < report.sections.size(); ++i)
        EXPECT_GE(report.sections[i - 1]->Rss, report.sections[i]->Rss);

    // The file read directly names this test program among the objects.
    MemoryReport direct;
    ASSERT_TRUE(direct.read());
    char exe[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(length, 0);
    const auto sections = byName(direct);
    ASSERT_TRUE(sections.count(std::string(exe, static_cast<size_t>(length))));
    EXPECT_GT(direct.Rss, 0u);
}

TEST(MemoryReportTest, MissingAndEmptyFiles) {
    std::string text = "untouched";
    EXPECT_FALSE(readSmaps(text, INT_MAX));
    EXPECT_EQ("untouched", text);
    MemoryReport report;
    EXPECT_FALSE(report.read(INT_MAX));

    // A process that has ended but was not yet reaped maps nothing.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(0);
    siginfo_t info;
    ASSERT_EQ(0, waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT));
    EXPECT_TRUE(readSmaps(text, child));
    EXPECT_EQ("", text);
    EXPECT_TRUE(report.read(child));
    EXPECT_TRUE(report.sections.empty());
    EXPECT_EQ(0u, report.Rss);
    waitpid(child, nullptr, 0);
}

}  // namespace
}  // namespace util
}  // namespace quorvex
