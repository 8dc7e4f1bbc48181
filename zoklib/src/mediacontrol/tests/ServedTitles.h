#ifndef QUORVEX_MEDIACONTROL_TESTS_SERVEDTITLES_H
#define QUORVEX_MEDIACONTROL_TESTS_SERVEDTITLES_H

#include <gtest/gtest.h>

#include <string>

#include "PeerProcess.h"
#include "ProcessRunner.h"
#include "TempDir.h"

namespace quorvex {
namespace test {

// The vendor_v1 and vendor_audio titles of that length, made in titles by
// mktitle.py and served by nginx, which logs each request's X-Device into
// the file named by log.
inline ::testing::AssertionResult serveVendorTitles(int seconds, const TempDir& titles, PeerProcess& nginx,
                                                    std::string& log) {
    const CommandResult made =
        runCommand({ZV_PYTHON3, ZV_SOURCE_DIR "/tests/media/mktitle.py", titles.path(), "--seconds",
                    std::to_string(seconds), "--only", "vendor_v1,vendor_audio"});
    if (made.exitCode != 0) return ::testing::AssertionFailure() << "mktitle.py: " << made.output;
    if (!nginx.startPython(
            ZV_SOURCE_DIR "/tests/peers/nginx_peer.py",
            {"--size", "0", "--log-header", "X-Device", "--serve", titles.path() + "/vendor_v1.mp4",
             "--serve", titles.path() + "/vendor_audio.mp4"}))
        return ::testing::AssertionFailure() << "nginx did not start";
    log = nginx.readValue("log");
    return ::testing::AssertionSuccess();
}

}  // namespace test
}  // namespace quorvex

#endif
