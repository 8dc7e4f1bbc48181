// What one large answer costs the guide's web server host: the whole
// programme list of a week's guide, asked on loopback, in each format, and
// the most the host's heap held above what it held before the request.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "EpgTestHarness.h"
#include "PeerProcess.h"
#include "ProcessRunner.h"
#include "TempDir.h"

namespace {

long long peakOf(quorvex::test::PeerProcess& host) {
    const std::string answer = host.command("heap peak");
    return answer.rfind("heap peak ", 0) == 0 ? std::atoll(answer.c_str() + 10) : -1;
}

TEST(EpgHostAnswerMemory, AWholeListIsKeptOnceByThePlugInAndOnceAsTheReply) {
    quorvex::test::TempDir folder;
    epgtest::Guide guide;
    // A programme an hour for a week on 80 channels: some 4 MiB of JSON.
    guide.week(80, 1780000000);
    ASSERT_EQ(guide.load(folder), "");
    quorvex::test::PeerProcess host;
    ASSERT_TRUE(host.start({QUILBHOST, "--plugin", EPGSQLPLUGIN, "--tv", folder.path() + "/guide.json"}));
    if (peakOf(host) < 0) GTEST_SKIP() << "this build of the host does not count its heap's peak";
    const std::string base = "http://127.0.0.1:" + std::to_string(host.port()) + "/ws/epg2/";
    // The first request builds the guide's database.
    ASSERT_EQ(quorvex::test::runCommand({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time",
                                         "60", base + "channels"})
                  .output,
              "200");
    for (const char* accept : {"application/json", "application/xml"}) {
        peakOf(host);
        const std::string got =
            quorvex::test::runCommand({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code} %{size_download}",
                                       "--max-time", "60", "-H", std::string("Accept: ") + accept,
                                       base + "programs?items_max=100000"})
                .output;
        ASSERT_EQ(got.substr(0, 4), "200 ") << accept;
        const long long bytes = std::atoll(got.c_str() + 4);
        ASSERT_GT(bytes, 3 << 20) << accept;
        const long long rise = peakOf(host);
        std::printf("%s: %lld bytes, the host's heap rose by %lld at most (%.2fx)\n", accept, bytes, rise,
                    static_cast<double>(rise) / static_cast<double>(bytes));
        // The plug-in's printed pages and the reply they are written into,
        // with the rows of one page and the statement beside them.
        EXPECT_LT(rise, 2 * bytes + (2 << 20)) << accept;
    }
    host.stop();
}

}  // namespace
