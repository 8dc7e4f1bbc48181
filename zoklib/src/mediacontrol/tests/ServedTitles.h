#ifndef QUORVEX_MEDIACONTROL_TESTS_SERVEDTITLES_H
#define QUORVEX_MEDIACONTROL_TESTS_SERVEDTITLES_H

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "PeerProcess.h"
#include "ProcessRunner.h"
#include "TempDir.h"
#include "TestPaths.h"

namespace quorvex {
namespace test {

// The vendor_v1 and vendor_audio titles of that length, made in titles by
// mktitle.py and served by nginx, which logs each request's X-Device into
// the file named by log.
inline ::testing::AssertionResult serveVendorTitles(int seconds, const TempDir& titles, PeerProcess& nginx,
                                                    std::string& log) {
    const CommandResult made =
        runCommand({ZV_PYTHON3, quorvex::test::sourcePath("tests/media/mktitle.py"), titles.path(),
                    "--seconds", std::to_string(seconds), "--only", "vendor_v1,vendor_audio"});
    if (made.exitCode != 0) return ::testing::AssertionFailure() << "mktitle.py: " << made.output;
    if (!nginx.startPython(
            quorvex::test::sourcePath("tests/peers/nginx_peer.py"),
            {"--size", "0", "--log-header", "X-Device", "--serve", titles.path() + "/vendor_v1.mp4",
             "--serve", titles.path() + "/vendor_audio.mp4"}))
        return ::testing::AssertionFailure() << "nginx did not start";
    log = nginx.readValue("log");
    return ::testing::AssertionSuccess();
}

// The vendor titles one test suite plays: made and served from
// SetUpTestSuite by start(), gone after stop() in TearDownTestSuite. A
// fixture keeps one as a static member.
class SuiteTitles {
public:
    ::testing::AssertionResult start(int seconds) {
        m_titles = std::make_unique<TempDir>();
        m_nginx = std::make_unique<PeerProcess>();
        return serveVendorTitles(seconds, *m_titles, *m_nginx, m_log);
    }
    void stop() {
        m_nginx.reset();
        m_titles.reset();
        m_log.clear();
    }

    // The folder holding vendor_v1.mp4 and vendor_audio.mp4.
    const std::string& path() const { return m_titles->path(); }
    // nginx's request log, one line per request with its X-Device.
    const std::string& log() const { return m_log; }
    std::string url(const std::string& title) const {
        return "http://127.0.0.1:" + std::to_string(m_nginx->port()) + "/" + title + ".mp4";
    }

private:
    std::unique_ptr<TempDir> m_titles;
    std::unique_ptr<PeerProcess> m_nginx;
    std::string m_log;
};

}  // namespace test
}  // namespace quorvex

#endif
