#ifndef QUORVEX_ASE_TESTS_DOWNLOADPEERS_H
#define QUORVEX_ASE_TESTS_DOWNLOADPEERS_H

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "DownloadDriver.h"
#include "PeerProcess.h"
#include "TestPaths.h"

namespace quorvex {
namespace ase {
namespace test {

// A test suite's peers for the downloads: nginx serving a random file of
// NginxBytes as /media.bin, and the hostile HTTP peer, both started once for
// the suite.
template <int64_t NginxBytes>
class DownloadPeersTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_nginx = std::make_unique<quorvex::test::PeerProcess>();
        ASSERT_TRUE(s_nginx->startPython(quorvex::test::sourcePath("tests/peers/nginx_peer.py"),
                                         {"--size", std::to_string(NginxBytes)}));
        s_dir = s_nginx->readValue("dir");
        s_log = s_nginx->readValue("log");
        s_peer = std::make_unique<quorvex::test::PeerProcess>();
        ASSERT_TRUE(s_peer->startPython(quorvex::test::sourcePath("tests/peers/hostile_http_peer.py")));
    }
    static void TearDownTestSuite() {
        s_nginx.reset();
        s_peer.reset();
    }
    static std::string nginxUrl(const std::string& path) {
        return "http://127.0.0.1:" + std::to_string(s_nginx->port()) + path;
    }
    static std::string peerUrl(const std::string& path) {
        return "http://127.0.0.1:" + std::to_string(s_peer->port()) + path;
    }
    // The count bytes of nginx's /media.bin from byte first.
    static std::string mediaSlice(int64_t first, int64_t count) {
        return fileSlice(s_dir + "/www/media.bin", first, count);
    }

    static inline std::unique_ptr<quorvex::test::PeerProcess> s_nginx;
    static inline std::unique_ptr<quorvex::test::PeerProcess> s_peer;
    static inline std::string s_dir;
    static inline std::string s_log;
};

}  // namespace test
}  // namespace ase
}  // namespace quorvex

#endif
