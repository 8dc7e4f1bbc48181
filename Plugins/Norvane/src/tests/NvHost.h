#ifndef NORVANE_TESTS_NVHOST_H
#define NORVANE_TESTS_NVHOST_H

#include <json/json.h>

#include <memory>
#include <string>
#include <vector>

#include "JsonLineHost.h"
#include "JsonLines.h"
#include "PeerProcess.h"
#include "TempDir.h"
#include "TestCertificates.h"
#include "TestPaths.h"

namespace norvanetest {

namespace test = quorvex::test;

using test::jsonText;
using test::parseJsonLine;

// The live-TV service's peer of tests/peers on a loopback port, with a
// certificate of a test CA made for this run.
class NorvaPeer {
public:
    bool start() { return startWith(m_ca, "norva"); }
    // Another host of the same test CA (a foreign upload host, say).
    bool startWith(test::TestCa& ca, const std::string& name) {
        const test::TestCertificate leaf = ca.issueLoopback(name);
        return leaf.valid() && m_peer.startPython(test::sourcePath("tests/peers/norva_peer.py"),
                                                  {"--cert", leaf.certificatePath, "--key", leaf.keyPath});
    }
    test::TestCa& ca() { return m_ca; }
    std::string base() const { return "https://127.0.0.1:" + std::to_string(m_peer.port()); }
    // The framework's configuration trusting the test CA, with the
    // service's options, as overrides (a JSON object) changes them.
    std::string configure(const std::string& overrides = "{}") {
        Json::Value config;
        config["framework"]["ca_file"] = m_ca.certificate().certificatePath;
        config["framework"]["stall_seconds"] = 20;
        Json::Value& options = config["providers"]["Norvane"];
        options["norva_base_url"] = base();
        options["norva_app_key"] = "app-9";
        options["norva_duid"] = "duid-5";
        options["norva_country"] = "KR";
        options["norva_headend"] = "HE1";
        options["norva_secret_key"] = "secret-1";
        const Json::Value changes = parseJsonLine(overrides);
        for (const std::string& name : changes.getMemberNames()) options[name] = changes[name];
        return m_dir.write("config-" + std::to_string(m_configs++) + ".json", jsonText(config));
    }
    Json::Value command(const Json::Value& request) { return parseJsonLine(m_peer.command(jsonText(request))); }
    Json::Value command(const char* request) { return command(parseJsonLine(request)); }
    void answer(const std::string& name, const Json::Value& behaviour) {
        Json::Value request;
        request["op"] = "answer";
        request["name"] = name;
        request["behaviour"] = behaviour;
        command(request);
    }
    Json::Value log() { return command(R"({"op": "log"})")["log"]; }
    // Waits until the peer holds count requests; how many it holds.
    int held(int count) {
        for (int tries = 0; tries < 200; ++tries) {
            const int now = command(R"({"op": "held"})")["held"].asInt();
            if (now >= count) return now;
            command(R"({"op": "wait", "count": 1000000, "timeout": 0.05})");
        }
        return command(R"({"op": "held"})")["held"].asInt();
    }
    Json::Value reading(const std::string& name) {
        Json::Value request;
        request["op"] = "reading";
        request["name"] = name;
        return command(request)["reading"];
    }
    const test::TempDir& dir() const { return m_dir; }

private:
    test::TempDir m_dir;
    test::TestCa m_ca;
    test::PeerProcess m_peer;
    int m_configs = 0;
};

// nv-host with the plug-in library; the plug-in's log goes to a file.
class NvHostRun : public test::JsonLineHost {
public:
    // extra: further options of nv-host ("--debug-level", "0", say).
    bool start(const std::string& config, const std::string& logPath,
               const std::vector<std::string>& extra = std::vector<std::string>()) {
        std::vector<std::string> argv{"sh",
                                      "-c",
                                      "log=$1; shift; exec \"$@\" 2>\"$log\"",
                                      "nv-host",
                                      logPath,
                                      test::programPath("nv-host"),
                                      "--plugin",
                                      test::programPath("libnorvane"),
                                      "--config",
                                      config};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return launch(argv);
    }
};

}  // namespace norvanetest

#endif
