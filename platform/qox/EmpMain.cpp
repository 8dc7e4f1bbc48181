#include "EmpMain.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include "CQOXDebug.h"
#include "CommandLineReader.h"
#include "ConditionVariableAny.h"
#include "FrameworkOutput.h"
#include "Variant.h"

namespace qox {

namespace {

using quorvex::base::Variant;

constexpr auto kExitWait = std::chrono::seconds(20);

// The module's "exit" event, awaited by the main loop and woken through a
// pipe so that a poll on the input notices it.
class ExitSignal {
public:
    ExitSignal() {
        if (pipe(m_pipe) != 0) m_pipe[0] = m_pipe[1] = -1;
    }
    ~ExitSignal() {
        if (m_pipe[0] >= 0) close(m_pipe[0]);
        if (m_pipe[1] >= 0) close(m_pipe[1]);
    }
    void raise() {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_raised) return;
        m_raised = true;
        m_changed.notify_all();
        const char byte = 1;
        if (m_pipe[1] >= 0 && ::write(m_pipe[1], &byte, 1) < 0) {
            // The condition variable still wakes the waiters.
        }
    }
    bool wait(std::chrono::seconds limit) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, limit, [this] { return m_raised; });
    }
    int fd() const { return m_pipe[0]; }

private:
    std::mutex m_mutex;
    quorvex::base::ConditionVariableAny m_changed;
    bool m_raised = false;
    int m_pipe[2];
};

std::string socketPath(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--qox-socket") == 0) return argv[i + 1];
    const char* fromEnvironment = std::getenv("QOX_SOCKET");
    return fromEnvironment ? fromEnvironment : "";
}

// Listens on path and answers the first client's descriptor, -1 on failure.
int acceptControlClient(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return -1;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) return -1;
    unlink(path.c_str());
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 1) != 0) {
        close(listener);
        return -1;
    }
    CQOXDebug::PrintLog(2, "QOX", "waiting for a control client on %s", path.c_str());
    const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    close(listener);
    unlink(path.c_str());
    return client;
}

std::string text(const Variant& params, size_t index) {
    if (params.type() != Variant::Type::Array || index >= params.size()) return std::string();
    return params.array()[index].stringValue();
}

// A result that is a JSON value is reported as that value; any other text
// (a module that answers "SUCCESS") as that text.
Variant parsedResult(const std::string& result) {
    std::istringstream in(result);
    const Variant value = Variant::fromJSON(in);
    if (value.isNull() && result != "null") return Variant(result);
    return value;
}

// Runs one command line; false when it was not a command object.
bool dispatch(const std::string& line, CEmpAppBase* app, CEmpEngineBase* engine, bool& started) {
    std::istringstream in(line);
    const Variant request = Variant::fromJSON(in);
    if (request.type() != Variant::Type::StringMap) return false;
    const Variant& params = request["params"];
    Variant answer;
    std::string result;
    if (request.map().count("cmd")) {
        const std::string command = request["cmd"].stringValue();
        answer["cmd"] = command;
        answer["ret"] = engine->Execute(result, command, text(params, 0), text(params, 1), text(params, 2),
                                        text(params, 3));
        if (command.rfind("Start", 0) == 0) started = true;
    } else if (request.map().count("cmdl")) {
        const std::string command = request["cmdl"].stringValue();
        const ParamList list{text(params, 0), text(params, 1), text(params, 2), text(params, 3),
                             text(params, 4), text(params, 5), text(params, 6), text(params, 7)};
        answer["cmdl"] = command;
        answer["ret"] = engine->ExecuteWithParamList(result, command, list) ? 1 : 0;
        if (command.rfind("Start", 0) == 0) started = true;
    } else if (request["app"].stringValue() == "CheckVersion") {
        answer["app"] = "CheckVersion";
        answer["ret"] = app->CheckVersion(text(params, 0));
    } else {
        return false;
    }
    if (!result.empty()) answer["result"] = parsedResult(result);
    FrameworkOutput::write(answer);
    return true;
}

}  // namespace

int EmpMain(int argc, char** argv, CEmpAppBase* app) {
    std::unique_ptr<CEmpAppBase> application(app);
    ExitSignal exitSignal;
    CEmpEngineBase* engine = application->CreateEmpEngine();
    if (!engine) return 1;
    engine->setEventSink([&exitSignal](int type, const std::string& target, const std::string& eventText) {
        Variant line;
        line["event"] = type;
        if (!target.empty()) line["target"] = target;
        line["text"] = eventText;
        FrameworkOutput::write(line);
        if (type == 1 && eventText == "exit") exitSignal.raise();
    });

    int input = STDIN_FILENO;
    const std::string path = socketPath(argc, argv);
    if (path.empty()) {
        // On the TV standard input is the UI's debug console; here it carries
        // the framework's commands, so they move to a descriptor of their own
        // and the console finds its input at an end instead of taking them.
        input = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
        const int empty = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (input < 0 || empty < 0 || dup2(empty, STDIN_FILENO) < 0) {
            CQOXDebug::PrintLog(2, "QOX", "cannot take the commands off standard input");
            return 1;
        }
        close(empty);
    } else {
        input = acceptControlClient(path);
        if (input < 0) {
            CQOXDebug::PrintLog(2, "QOX", "no control socket at %s", path.c_str());
            return 1;
        }
        FrameworkOutput::setMirror([input](const std::string& lineText) {
            if (send(input, lineText.data(), lineText.size(), MSG_NOSIGNAL) < 0) {
                // The client left; standard output keeps the record.
            }
        });
    }

    bool started = false;
    bool exited = false;
    CommandLineReader reader;
    const auto onLine = [&](const std::string& line) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) return;
        if (!dispatch(line, application.get(), engine, started))
            CQOXDebug::PrintLog(2, "QOX", "not a command: %s", CommandLineReader::excerpt(line).c_str());
    };
    const auto onTooLong = [](size_t length) {
        CQOXDebug::PrintLog(2, "QOX", "not a command: a line of %zu bytes", length);
    };
    while (!exited) {
        pollfd fds[2] = {{input, POLLIN, 0}, {exitSignal.fd(), POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents) {
            exited = true;
            break;
        }
        char buffer[4096];
        const ssize_t n = read(input, buffer, sizeof buffer);
        if (n <= 0) break;
        reader.feed(buffer, static_cast<size_t>(n), onLine, onTooLong);
    }
    if (!exited && started) {
        std::string ignored;
        engine->Execute(ignored, "quit", "", "", "", "");
        exited = exitSignal.wait(kExitWait);
    } else if (!exited) {
        exited = true;
    }
    if (!path.empty()) FrameworkOutput::setMirror(nullptr);
    close(input);
    if (!exited) {
        // The module still runs on its own thread: leave it be and let the
        // process end under it rather than delete what it uses.
        CQOXDebug::PrintLog(2, "QOX", "the module did not exit");
        application.release();
        return 1;
    }
    engine->Destroy();
    delete engine;
    application->Destroy();
    return 0;
}

}  // namespace qox
