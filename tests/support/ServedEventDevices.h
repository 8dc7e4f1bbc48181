#ifndef QUORVEX_TEST_SERVEDEVENTDEVICES_H
#define QUORVEX_TEST_SERVEDEVENTDEVICES_H

#include <json/json.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <sstream>
#include <string>

#include "PeerProcess.h"
#include "TempDir.h"
#include "TestPaths.h"

namespace quorvex {
namespace test {

// evdevfs (platform/evdev) serving a fixture's event devices on a folder,
// and its control socket. Needs root, /dev/fuse and a private mount
// namespace: Usable() says why not.
class ServedEventDevices {
public:
    // Empty when the devices can be served here, else the reason.
    static std::string Usable() {
        if (geteuid() != 0) return "serving event devices needs root";
        if (access("/dev/fuse", R_OK | W_OK) != 0) return "serving event devices needs /dev/fuse";
        if (!getenv("ZV_PRIVATE_NAMESPACES")) return "serving event devices needs a private mount namespace";
        return "";
    }

    ~ServedEventDevices() {
        if (m_control >= 0) close(m_control);
    }

    // Mounts the fixture's nodes on folder (made when missing); false when
    // evdevfs did not come up within the time-out.
    bool Serve(const Json::Value& fixture, const std::string& folder, int timeoutMs = 10000) {
        Json::StreamWriterBuilder builder;
        const std::string fixturePath = m_files.write("fixture.json", Json::writeString(builder, fixture));
        const std::string socketPath = m_files.path() + "/control";
        mkdir(folder.c_str(), 0755);
        if (!m_peer.launch({programPath("evdevfs"), "--fixture", fixturePath, "--mount", folder, "--control",
                            socketPath}) ||
            m_peer.readLine(timeoutMs) != "ready")
            return false;
        m_control = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
        return connect(m_control, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }

    // The answer to one control command; {"ok": false} when none came in
    // time.
    Json::Value Command(const Json::Value& command, int timeoutMs = 5000) {
        Json::StreamWriterBuilder builder;
        builder["indentation"] = "";
        const std::string line = Json::writeString(builder, command) + "\n";
        Json::Value failed;
        failed["ok"] = false;
        if (write(m_control, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return failed;
        std::string answer;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (answer.empty() || answer.back() != '\n') {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd ready{m_control, POLLIN, 0};
            char chunk[4096];
            if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) return failed;
            const ssize_t got = read(m_control, chunk, sizeof chunk);
            if (got <= 0) return failed;
            answer.append(chunk, static_cast<size_t>(got));
        }
        Json::Value value;
        Json::CharReaderBuilder reader;
        std::string error;
        std::istringstream in(answer);
        return Json::parseFromStream(reader, in, &value, &error) ? value : failed;
    }

    // Queues events ([type, code, value] each) on a node; true when taken.
    bool Inject(const std::string& node, const Json::Value& events) {
        Json::Value command;
        command["cmd"] = "events";
        command["node"] = node;
        command["events"] = events;
        return Command(command)["ok"].asBool();
    }
    bool Unplug(const std::string& node) {
        Json::Value command;
        command["cmd"] = "unplug";
        command["node"] = node;
        return Command(command)["ok"].asBool();
    }
    // What the node recorded: writes, effect uploads and removals.
    Json::Value Log(const std::string& node) {
        Json::Value command;
        command["cmd"] = "log";
        command["node"] = node;
        return Command(command)["log"];
    }

private:
    TempDir m_files;
    PeerProcess m_peer;
    int m_control = -1;
};

}  // namespace test
}  // namespace quorvex

#endif
