#ifndef VELBROOK_TESTS_SHARINGPEER_H
#define VELBROOK_TESTS_SHARINGPEER_H

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "BrastlePeer.h"
#include "CCDebug.h"
#include "DebugCapture.h"
#include "PeerProcess.h"
#include "TempDir.h"
#include "TestCertificates.h"
#include "TestPaths.h"
#include "VBService.h"
#include "VBXml.h"
#include "VbHost.h"
#include "WConfigManager.h"
#include "WVBOAI.h"

namespace velbrooktest {

namespace test = quorvex::test;

// The sharing service's peer of tests/peers on a loopback port with a test
// CA, and the framework configured with its credentials.
class SharingPeer {
public:
    bool start() {
        const test::TestCertificate leaf = m_ca.issueLoopback("service");
        return leaf.valid() &&
               m_peer.startPython(test::sourcePath("tests/peers/sharing_service.py"),
                                  {"--cert", leaf.certificatePath, "--key", leaf.keyPath}) &&
               configure("");
    }
    // The framework's configuration: the CA, the further framework
    // settings, the peer's credentials and the further provider options
    // (JSON members, each followed by a comma).
    bool configure(const std::string& options, const std::string& settings = std::string()) {
        return W::WConfigManager::getInstance()->load(m_dir.write(
            "config.json", "{\"framework\": {" + settings + "\"ca_file\": \"" +
                               m_ca.certificate().certificatePath + "\"}, \"providers\": {\"Velbrook\": {" +
                               options +
                               "\"app_id\": \"app-1\", \"AuthToken\": \"token-1\", \"duid\": \"duid-1\", "
                               "\"app_secret\": \"secret-1\"}}}"));
    }
    // The address a provisioning answer names for the peer.
    std::string address() const { return "127.0.0.1:" + std::to_string(m_peer.port()); }
    std::string base() const { return "https://" + address(); }
    std::string command(const std::string& line) { return m_peer.command(line); }
    std::string log() { return m_peer.command(R"({"op": "log"})"); }
    void answer(const std::string& name, const std::string& behaviour) {
        m_peer.command(R"({"op": "answer", "name": ")" + name + R"(", "behaviour": )" + behaviour + "}");
    }
    const test::TempDir& dir() const { return m_dir; }

private:
    test::TempDir m_dir;
    test::TestCa m_ca;
    test::PeerProcess m_peer;
};

// Provisions the plug-in for the peer and logs it in as an accepted
// authentication would, without the provisioning servers.
inline bool logIn(W::WVBOAI& plugin, SharingPeer& peer) {
    const std::string provision = "<ProvisionReturn><primary name=\"vel_brook\" port=\"443\" address=\"" +
                                  peer.address() + "\"/></ProvisionReturn>";
    if (plugin.parseString(provision) != 0) return false;
    const W::VBXml::Answer accepted("<rsp><result><stat>ok</stat></result></rsp>");
    plugin.getService()->setUserCredential(W::VBXml::firstChild(accepted.root()),
                                           plugin.getContentProvider());
    return plugin.getService()->isLoggedIn();
}

using LogCapture = brastletest::DebugCapture;

// A live record of the plug-in's service for a request of the key that is
// never sent, as answered and cancelled as asked; its reference id.
inline uint64_t liveRequest(W::WVBOAI& plugin, unsigned key, bool answered = false, bool cancel = false) {
    uint64_t reference = 0;
    W::VBService& service = *plugin.getService();
    service.createRequestInfo(new W::HttpRequest(W::HTTP_GET, "https://127.0.0.1:1/", W::HttpHeader(), ""),
                              nullptr, key, reference);
    if (answered) service.setRespondStatus(reference);
    if (cancel) service.setCancelStatus(reference);
    return reference;
}

// A parsed text: its root, or the first element child of the root.
class XmlFixture {
public:
    explicit XmlFixture(const std::string& xml) : m_answer(xml) {}
    const xmlpp::Node* root() const { return m_answer.root(); }
    const xmlpp::Node* element() const {
        for (const xmlpp::Node* child = W::VBXml::firstChild(m_answer.root()); child;
             child = W::VBXml::next(child))
            if (W::VBXml::isElement(child)) return child;
        return nullptr;
    }

private:
    W::VBXml::Answer m_answer;
};

// Waits for completions the tests' callbacks count.
class Signal {
public:
    void notify() {
        std::lock_guard<std::mutex> hold(m_lock);
        ++m_count;
        m_changed.notify_all();
    }
    bool waitFor(int count, int timeoutMs = 20000) {
        std::unique_lock<std::mutex> hold(m_lock);
        return m_changed.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                                  [&] { return m_count >= count; });
    }
    int count() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_count;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_count = 0;
};

// A suite whose tests share one peer and start with a fresh plug-in.
class SharingSuite : public brastletest::SharedPeerSuite<SharingPeer> {
protected:
    void SetUp() override {
        SharedPeerSuite::SetUp();
        s_peer->command(R"({"op": "clear"})");
        plugin = std::make_unique<W::WVBOAI>();
    }
    void TearDown() override {
        plugin.reset();
        if (s_peer) {
            s_peer->command(R"({"op": "release"})");
            for (const char* name :
                 {"provision", "auth", "register", "group.list", "group.create", "group.delete", "feeds",
                  "upload", "transfer", "view", "delete", "comment.list", "comment.add"})
                s_peer->answer(name, "\"ok\"");
            s_peer->answer("count", "2");
        }
    }

    // The peer's log, and its last entry.
    Json::Value log() { return parseJsonLine(s_peer->log())["log"]; }
    Json::Value last() {
        const Json::Value entries = log();
        return entries.empty() ? Json::Value() : entries[entries.size() - 1];
    }

    std::unique_ptr<W::WVBOAI> plugin;
};

}  // namespace velbrooktest

#endif
