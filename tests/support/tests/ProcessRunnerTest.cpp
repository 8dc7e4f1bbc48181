// A command's standard input leaves nothing in $TMPDIR, however the test that
// ran the command ends: finished, or killed while the command runs.
#include "ProcessRunner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "ChildProcess.h"
#include "TempDir.h"

namespace quorvex {
namespace test {
namespace {

TEST(ProcessRunnerTest, TheInputLeavesNothingBehindHoweverTheTestEnds) {
    const struct {
        const char* what;
        const char* script;  // reads its input; $PPID is the test
        int status;          // the test's
    } cases[] = {
        {"the command finishes", "read line; [ \"$line\" = given ]", 0},
        {"the test is killed mid-command", "read line; kill -KILL $PPID; exec sleep 600", -SIGKILL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const TempDir tmp;
        const ChildResult test = inChild([&] {
            setenv("TMPDIR", tmp.path().c_str(), 1);
            _exit(runCommand({"/bin/sh", "-c", c.script}, "given\n").exitCode);
        });
        EXPECT_EQ(c.status, test.status) << test.err;
        EXPECT_EQ("", tmp.listing());
    }
}

}  // namespace
}  // namespace test
}  // namespace quorvex
