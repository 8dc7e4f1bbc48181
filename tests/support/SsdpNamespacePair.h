#ifndef QUORVEX_TEST_SSDPNAMESPACEPAIR_H
#define QUORVEX_TEST_SSDPNAMESPACEPAIR_H

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "JsonText.h"
#include "NetNamespace.h"
#include "PeerProcess.h"
#include "TestPaths.h"
#include "Variant.h"

namespace quorvex {
namespace test {

// The TV's network namespace and a peer's, joined by a veth link
// (10.77.0.1 and 10.77.0.2) with multicast routes, the calling thread moved
// into the TV's one (so that every thread it starts and every socket they
// make stay there, and no datagram leaves through the host's interfaces),
// and the python SSDP peer (tests/peers/ssdp_peer.py) in the other.
// Header only.
class SsdpNamespacePair {
public:
    // False, with the reason, when any step fails.
    bool start(std::string* why) {
        if (!tv.create(why) || !other.create(why)) return false;
        if (!tv.link("v0", "10.77.0.1/24", other, "v1", "10.77.0.2/24") ||
            !tv.ip({"route", "add", "239.0.0.0/8", "dev", "v0"}) ||
            !other.ip({"route", "add", "239.0.0.0/8", "dev", "v1"})) {
            *why = "the link between the namespaces could not be made";
            return false;
        }
        inside.reset(new NetNamespace::Enter(tv));
        if (!inside->ok()) {
            *why = "the TV's namespace could not be entered";
            return false;
        }
        if (!startPeer(peer, "10.77.0.2")) {
            *why = "the SSDP peer did not start";
            return false;
        }
        return true;
    }
    // Another SSDP peer in the peer's namespace, on one of its addresses.
    bool startPeer(PeerProcess& process, const std::string& address) {
        return process.start({"ip", "netns", "exec", other.name(), "/usr/bin/python3",
                              sourcePath("tests/peers/ssdp_peer.py"), "--address", address});
    }

    // The texts of the datagrams the peer received that contain match, once
    // there are count of them or after the time-out; their arrival times in
    // seconds when asked.
    std::vector<std::string> received(const std::string& match, int count, double timeout = 10,
                                      std::vector<double>* times = nullptr) {
        return receivedBy(peer, match, count, timeout, times);
    }
    static std::vector<std::string> receivedBy(PeerProcess& process, const std::string& match, int count,
                                               double timeout = 10, std::vector<double>* times = nullptr) {
        base::Variant command;
        command["op"] = "wait";
        command["match"] = match;
        command["count"] = static_cast<int64_t>(count);
        command["timeout"] = timeout;
        const base::Variant answer =
            parseJson(process.command(command.toString(), static_cast<int>(timeout * 1000) + 5000));
        std::vector<std::string> texts;
        if (times) times->clear();
        for (size_t i = 0; i < answer["messages"].size(); ++i) {
            texts.push_back(answer["messages"][i]["text"].string());
            if (times) times->push_back(answer["messages"][i]["at"].real());
        }
        return texts;
    }
    // The sender ("ip:port") of the first received datagram that contains match.
    std::string senderOf(const std::string& match) {
        const base::Variant answer = parseJson(peer.command("{\"op\": \"wait\", \"match\": \"" + match + "\"}"));
        return answer["messages"][0]["from"].string();
    }
    // Sends the text from the peer to the SSDP group, or to "ip:port"; the
    // peer's answer, empty when it gave none.
    std::string send(const std::string& text, const std::string& to = "", int count = 1) {
        return sendBy(peer, text, to, count);
    }
    static std::string sendBy(PeerProcess& process, const std::string& text, const std::string& to = "",
                              int count = 1) {
        base::Variant command;
        command["op"] = count == 1 ? "send" : "burst";
        command["text"] = text;
        command["count"] = static_cast<int64_t>(count);
        if (!to.empty()) command["to"] = to;
        return process.command(command.toString());
    }
    // Forgets what the peer received so far.
    bool clear() { return !peer.command("{\"op\": \"clear\"}").empty(); }

    // A header's value in a message, "<none>" without one.
    static std::string header(const std::string& message, const std::string& name) {
        const size_t at = message.find("\r\n" + name + ": ");
        if (at == std::string::npos) return "<none>";
        const size_t start = at + name.size() + 4;
        return message.substr(start, message.find("\r\n", start) - start);
    }

    NetNamespace tv;
    NetNamespace other;
    std::unique_ptr<NetNamespace::Enter> inside;
    PeerProcess peer;

private:
};

}  // namespace test
}  // namespace quorvex

#endif
