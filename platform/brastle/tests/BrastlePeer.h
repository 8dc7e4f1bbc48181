#ifndef BRASTLE_TESTS_BRASTLEPEER_H
#define BRASTLE_TESTS_BRASTLEPEER_H

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "HttpRequest.h"
#include "PeerProcess.h"
#include "TempDir.h"
#include "TestCertificates.h"
#include "TestPaths.h"
#include "WConfigManager.h"

namespace brastletest {

namespace test = quorvex::test;

// The bytes the test peers serve: size bytes counting 0 to 250 over and over.
inline std::string pattern(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 251);
    return bytes;
}

inline std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The scripted HTTP peer of tests/peers over TLS with a test CA, and the
// framework configured to trust that CA.
class BrastlePeer {
public:
    bool start() {
        const test::TestCertificate leaf = m_ca.issueLoopback("peer");
        if (!leaf.valid()) return false;
        if (!m_peer.startPython(test::sourcePath("tests/peers/scripted_http_peer.py"),
                                {"--cert", leaf.certificatePath, "--key", leaf.keyPath}))
            return false;
        const std::string tls = m_peer.readValue("tls");
        if (tls.empty()) return false;
        m_tls = std::stoi(tls);
        return configure("");
    }
    // Loads a configuration trusting the CA, with further framework settings
    // (JSON members, each followed by a comma).
    bool configure(const std::string& settings) {
        const std::string path =
            m_dir.write("config.json", "{\"framework\": {" + settings + "\"ca_file\": \"" +
                                           m_ca.certificate().certificatePath + "\"}, \"providers\": {}}");
        return W::WConfigManager::getInstance()->load(path);
    }
    std::string https(const std::string& path) const {
        return "https://127.0.0.1:" + std::to_string(m_tls) + path;
    }
    std::string http(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(m_peer.port()) + path;
    }
    test::PeerProcess& peer() { return m_peer; }
    const test::TempDir& dir() const { return m_dir; }

private:
    test::TempDir m_dir;
    test::TestCa m_ca;
    test::PeerProcess m_peer;
    int m_tls = 0;
};

// Every callback a request made, in order.
class Completions {
public:
    struct Entry {
        W::SESSION_STATUS status;
        int code;
        std::string payload;
        W::HttpRequest* request;
    };
    static void callback(W::SESSION_STATUS status, W::HttpRequest* request, void* self) {
        Completions& completions = *static_cast<Completions*>(self);
        std::lock_guard<std::mutex> hold(completions.m_lock);
        completions.m_entries.push_back(
            {status, request->response().getHttpResponseCode(), request->response().getPayload(), request});
        completions.m_changed.notify_all();
    }
    // True once count callbacks came, within the time.
    bool waitFor(size_t count, int timeoutMs = 20000) {
        std::unique_lock<std::mutex> hold(m_lock);
        return m_changed.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                                  [&] { return m_entries.size() >= count; });
    }
    std::vector<Entry> entries() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_entries;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Entry> m_entries;
};

// A suite whose tests share one peer of the class (its start() false
// when it cannot run); each test begins with configure("").
template <class Peer>
class SharedPeerSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_peer = new Peer;
        if (!s_peer->start()) {
            delete s_peer;
            s_peer = nullptr;
        }
    }
    static void TearDownTestSuite() {
        delete s_peer;
        s_peer = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(s_peer, nullptr) << "the suite's peer did not start";
        ASSERT_TRUE(s_peer->configure(""));
    }

    static inline Peer* s_peer = nullptr;
};

using PeerSuite = SharedPeerSuite<BrastlePeer>;

}  // namespace brastletest

#endif
