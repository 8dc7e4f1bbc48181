// The plug-in host: serves the framework's plug-ins to clients of a UNIX
// socket. Usage: qoxsim --socket PATH [--dump DIR] [--set KEY=VALUE]...
// It prints "ready" once the socket listens and runs until SIGTERM, SIGINT
// or the end of its standard input.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <thread>

#include "QoxWire.h"
#include "SimPlugin.h"

namespace qoxsim {

namespace {

std::map<std::string, PluginFactory>& registry() {
    static std::map<std::string, PluginFactory> table;
    return table;
}

std::string g_dumpFolder;
int g_signalPipe[2] = {-1, -1};

void onSignal(int) {
    const char byte = 1;
    const ssize_t ignored = ::write(g_signalPipe[1], &byte, 1);
    (void)ignored;
}

class Connection : public PluginHost {
public:
    explicit Connection(int fd) : m_fd(fd) {}
    ~Connection() override { ::close(m_fd); }

    void emit(int type, const std::string& param1, const std::string& param2) override {
        std::lock_guard<std::mutex> lock(m_writeMutex);
        qox::wire::sendMessage(m_fd, {"event", std::to_string(type), param1, param2});
    }

    void serve() {
        std::vector<std::string> fields;
        while (qox::wire::receiveMessage(m_fd, fields)) {
            std::string reply;
            if (!fields.empty() && fields[0] == "open" && fields.size() == 4 && !m_plugin) {
                m_plugin = makePlugin(fields[1], fields[2], *this);
                reply = m_plugin ? "T" : "F";
            } else if (!fields.empty() && fields[0] == "exec" && fields.size() >= 2 && m_plugin) {
                fields.erase(fields.begin());
                if (!m_plugin->answers(fields)) continue;
                reply = m_plugin->execute(fields);
            } else {
                reply = "F";
            }
            std::lock_guard<std::mutex> lock(m_writeMutex);
            if (!qox::wire::sendMessage(m_fd, {"reply", reply})) break;
        }
        if (m_plugin) m_plugin->closed();
        m_plugin.reset();
        // The client waits for the end of our side to know the plug-in is
        // gone.
        ::shutdown(m_fd, SHUT_WR);
        m_done = true;
    }

    void shutdown() { ::shutdown(m_fd, SHUT_RDWR); }
    bool done() const { return m_done; }

private:
    int m_fd;
    std::mutex m_writeMutex;
    std::unique_ptr<SimPlugin> m_plugin;
    std::atomic<bool> m_done{false};
};

struct Served {
    std::unique_ptr<Connection> connection;
    std::thread thread;
};

int listenOn(const std::string& path) {
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof(address.sun_path)) return -1;
    std::memcpy(address.sun_path, path.data(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    ::unlink(path.c_str());
    // Only this user may reach the plug-ins.
    const mode_t old = ::umask(0077);
    const int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::umask(old);
    if (bound != 0 || ::listen(fd, 16) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

void Knobs::set(const std::string& key, const std::string& value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (value.empty())
        m_values.erase(key);
    else
        m_values[key] = value;
}

std::string Knobs::get(const std::string& key, const std::string& fallback) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_values.find(key);
    return it == m_values.end() ? fallback : it->second;
}

long long Knobs::number(const std::string& key, long long fallback) const {
    const std::string text = get(key);
    if (text.empty()) return fallback;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    return *end == '\0' ? value : fallback;
}

bool Knobs::has(const std::string& key) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_values.count(key) != 0;
}

Knobs& knobs() {
    static Knobs instance;
    return instance;
}

PluginRegistration::PluginRegistration(const char* name, PluginFactory factory) {
    registry()[name] = factory;
}

std::unique_ptr<SimPlugin> makePlugin(const std::string& name, const std::string& version, PluginHost& host) {
    auto it = registry().find(name);
    if (it == registry().end()) return nullptr;
    return it->second(version, host);
}

std::string dumpFolder() {
    return knobs().get("dump", g_dumpFolder);
}

}  // namespace qoxsim

int main(int argc, char** argv) {
    std::string socketPath;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const std::string value = argv[i + 1];
        if (option == "--socket") {
            socketPath = value;
        } else if (option == "--dump") {
            qoxsim::g_dumpFolder = value;
        } else if (option == "--set") {
            const size_t equals = value.find('=');
            if (equals != std::string::npos)
                qoxsim::knobs().set(value.substr(0, equals), value.substr(equals + 1));
        }
    }
    if (::pipe2(qoxsim::g_signalPipe, O_CLOEXEC) != 0) return 1;
    struct sigaction action = {};
    action.sa_handler = qoxsim::onSignal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);

    const int listener = qoxsim::listenOn(socketPath);
    if (listener < 0) {
        std::fprintf(stderr, "qoxsim: cannot listen on %s\n", socketPath.c_str());
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);

    std::list<qoxsim::Served> served;
    for (;;) {
        pollfd fds[3] = {{listener, POLLIN, 0}, {qoxsim::g_signalPipe[0], POLLIN, 0}, {0, POLLIN, 0}};
        if (::poll(fds, 3, 1000) < 0 && errno != EINTR) break;
        if (fds[1].revents || fds[2].revents) {
            char byte;
            if (fds[2].revents && ::read(0, &byte, 1) > 0) continue;
            if (fds[1].revents || fds[2].revents) break;
        }
        for (auto it = served.begin(); it != served.end();) {
            if (it->connection->done()) {
                it->thread.join();
                it = served.erase(it);
            } else {
                ++it;
            }
        }
        if (fds[0].revents & POLLIN) {
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            served.emplace_back();
            served.back().connection.reset(new qoxsim::Connection(fd));
            qoxsim::Connection* connection = served.back().connection.get();
            served.back().thread = std::thread([connection] { connection->serve(); });
        }
    }
    ::close(listener);
    ::unlink(socketPath.c_str());
    for (qoxsim::Served& entry : served) entry.connection->shutdown();
    for (qoxsim::Served& entry : served) entry.thread.join();
    served.clear();
    return 0;
}
