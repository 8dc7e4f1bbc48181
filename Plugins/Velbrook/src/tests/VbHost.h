#ifndef VELBROOK_TESTS_VBHOST_H
#define VELBROOK_TESTS_VBHOST_H

#include <json/json.h>
#include <openssl/sha.h>

#include <memory>
#include <string>
#include <vector>

#include "JsonLineHost.h"
#include "JsonLines.h"
#include "NetNamespace.h"
#include "PeerProcess.h"
#include "TempDir.h"
#include "TestCertificates.h"
#include "TestPaths.h"

namespace velbrooktest {

namespace test = quorvex::test;

using test::jsonText;
using test::parseJsonLine;

inline std::string sha256Hex(const std::string& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : digest) out += std::string{digits[c >> 4], digits[c & 15]};
    return out;
}

// The sharing service as the plug-in meets it on the device: the peer on
// port 443 of a network namespace of its own, whose /etc/hosts (bind-mounted
// in a mount namespace of its own) names it for the provisioning and
// registration servers, the provisioned server and one other server.
// vb-host runs in the same namespaces.
class ServiceInNamespace {
public:
    static constexpr const char* kApiHost = "api.velbrook.test";
    static constexpr const char* kOtherHost = "other.velbrook.test";

    bool start() {
        const std::vector<std::string> names{"provision.velbrook.tv", "provision-stg.velbrook.tv",
                                             "register.velbrook.tv", kApiHost, kOtherHost};
        std::string hosts = "127.0.0.1 localhost";
        for (const std::string& name : names) hosts += " " + name;
        const std::string hostsFile = m_dir.write("hosts", hosts + "\n");
        test::TestCa::Leaf leaf;
        leaf.commonName = kApiHost;
        leaf.dnsNames = names;
        const test::TestCertificate cert = m_ca.issue("service", leaf);
        if (!cert.valid()) return false;
        const std::string peer = test::sourcePath("tests/peers/sharing_service.py");
        return m_peer.start({"unshare", "--net", "--mount", "--propagation", "private", "sh", "-c",
                             "ip link set lo up && mount --bind '" + hostsFile + "' /etc/hosts && exec " +
                                 ZV_PYTHON3 + " -X faulthandler '" + peer + "' --cert '" +
                                 cert.certificatePath + "' --key '" + cert.keyPath + "' --port 443"});
    }

    // A framework configuration trusting the test CA, with the peer's
    // credentials and the further provider options (JSON members, each
    // followed by a comma).
    std::string configure(const std::string& options = std::string()) {
        return m_dir.write("config-" + std::to_string(m_configs++) + ".json",
                           "{\"framework\": {\"ca_file\": \"" + m_ca.certificate().certificatePath +
                               "\", \"stall_seconds\": 20}, \"providers\": {\"Velbrook\": {" + options +
                               "\"app_id\": \"app-1\", \"AuthToken\": \"token-1\", \"duid\": \"duid-1\", "
                               "\"app_secret\": \"secret-1\"}}}");
    }

    Json::Value command(const Json::Value& request) { return parseJsonLine(m_peer.command(jsonText(request))); }
    void answer(const std::string& name, const Json::Value& behaviour) {
        Json::Value request;
        request["op"] = "answer";
        request["name"] = name;
        request["behaviour"] = behaviour;
        command(request);
    }
    Json::Value log() { return command(parseJsonLine(R"({"op": "log"})"))["log"]; }
    int held() { return command(parseJsonLine(R"({"op": "held"})"))["held"].asInt(); }
    pid_t pid() const { return m_peer.pid(); }
    const test::TempDir& dir() const { return m_dir; }
    const std::string& caFile() const { return m_ca.certificate().certificatePath; }

private:
    test::TempDir m_dir;
    test::TestCa m_ca;
    test::PeerProcess m_peer;
    int m_configs = 0;
};

// vb-host with the plug-in library, in the service's namespaces.
class VbHostRun : public test::JsonLineHost {
public:
    // extra: further options of vb-host.
    bool start(ServiceInNamespace& service, const std::string& config,
               const std::vector<std::string>& extra = std::vector<std::string>()) {
        std::vector<std::string> argv{"nsenter",
                                      "--target",
                                      std::to_string(service.pid()),
                                      "--net",
                                      "--mount",
                                      "--",
                                      test::programPath("vb-host"),
                                      "--plugin",
                                      test::programPath("libvelbrook"),
                                      "--config",
                                      config};
        argv.insert(argv.end(), extra.begin(), extra.end());
        const bool ready = launch(argv);
        m_pid = JsonLineHost::pid();
        return ready;
    }
    // Its process id, also after finish().
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
};

}  // namespace velbrooktest

#endif
