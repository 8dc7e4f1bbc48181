// Cold start of the runtime to "application started" (the UI marked
// complete) and "onKeyEvent" round trips (command in, the key at the UI
// loop out), each beside a trivial echo module on the same framework layer
// in the same run.
//
//   app_start_bench RUNTIME [STARTS] [KEYS]   (beside the X server of
//                                          DISPLAY, e.g. tests/support/with-xvfb)
//
// RUNTIME is build/QOX/Src/EmpApp/ZOKA40/empZOKA40. A key is out when the
// runtime reports its input event from the UI loop.
// The runtime runs on a fresh data folder with a provisioned device and no
// reachable control server (its start goes on without one).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "CEmpAppBase.h"
#include "EmpMain.h"
#include "ProcessRunner.h"
#include "RuntimeFolder.h"

namespace {

// Answers "StartZOKA40" with a "started" event from a thread of its own,
// as a module's start thread would, and each key with a "key" event.
class EchoEngine : public qox::CEmpEngineBase {
public:
    ~EchoEngine() override {
        if (m_thread.joinable()) m_thread.join();
    }
    int Execute(std::string& result, const std::string& command, const std::string& param1,
                const std::string& param2, const std::string&, const std::string&) override {
        if (command == "StartZOKA40") {
            m_thread = std::thread([this] { SendEvent(2, "started"); });
            SetReturnValueInteger(result, 1);
        } else if (command == "onKeyEvent") {
            SendEvent(3, param1 + " " + param2);
            SetReturnValueInteger(result, 0);
        } else if (command == "quit") {
            SendEvent(1, "exit");
        } else {
            return 0;
        }
        return 1;
    }

private:
    std::thread m_thread;
};

class EchoApp : public qox::CEmpAppBase {
public:
    qox::CEmpEngineBase* CreateEmpEngine() override { return new EchoEngine(); }
};

double nowMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct Child : quorvex::test::PipedChild {
    std::string pending;

    // Reads lines until one contains marker; false at the end of output.
    bool waitFor(const std::string& marker) {
        while (true) {
            const size_t newline = pending.find('\n');
            if (newline != std::string::npos) {
                const std::string line = pending.substr(0, newline);
                pending.erase(0, newline + 1);
                if (line.find(marker) != std::string::npos) return true;
                continue;
            }
            char buffer[65536];
            const ssize_t n = read(out, buffer, sizeof buffer);
            if (n <= 0) return false;
            pending.append(buffer, static_cast<size_t>(n));
        }
    }
    int finish() {
        close(in);
        int status = 0;
        waitpid(pid, &status, 0);
        close(out);
        return status;
    }
};

Child spawn(const std::vector<std::string>& argv) {
    Child child;
    static_cast<quorvex::test::PipedChild&>(child) = quorvex::test::startPiped(argv, true);
    if (child.pid < 0) std::exit(2);
    return child;
}

struct Figures {
    double startMs = 1e18;
    double keysPerSecond = 0;
};

Figures measure(const std::vector<std::string>& argv, const char* startedMarker, const char* keyMarker,
                int starts, int keys) {
    Figures figures;
    for (int i = 0; i < starts; ++i) {
        Child child = spawn(argv);
        const double begin = nowMs();
        child.send(R"({"cmd":"StartZOKA40","params":["a","b","c","d"]})");
        if (!child.waitFor(startedMarker)) {
            std::fprintf(stderr, "%s never started\n", argv[0].c_str());
            std::exit(1);
        }
        figures.startMs = std::min(figures.startMs, nowMs() - begin);
        if (i == starts - 1) {
            for (int round = 0; round < 3; ++round) {
                const double from = nowMs();
                for (int k = 0; k < keys; ++k) {
                    child.send(R"({"cmd":"onKeyEvent","params":["1","29460"]})");
                    child.waitFor(keyMarker);
                }
                figures.keysPerSecond = std::max(figures.keysPerSecond, keys * 1000.0 / (nowMs() - from));
            }
        }
        child.send(R"({"cmd":"quit","params":[]})");
        child.waitFor("\"exit\"");
        child.finish();
    }
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--echo") == 0) return qox::EmpMain(argc, argv, new EchoApp());
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s RUNTIME [STARTS] [KEYS]\n", argv[0]);
        return 2;
    }
    const int starts = argc > 2 ? std::atoi(argv[2]) : 5;
    const int keys = argc > 3 ? std::atoi(argv[3]) : 2000;

    char folder[] = "/tmp/app_start_bench.XXXXXX";
    const std::string root = mkdtemp(folder);
    quorvex::test::useRuntimeFolder(root, "esn=BENCH-0001\nsoftwareVersion=1\ncertificationVersion=1\n");
    setenv("ZV_LOGLEVEL", "0", 1);

    const Figures echo = measure({"/proc/self/exe", "--echo"}, "\"started\"", "\"event\":3", starts, keys);
    const Figures runtime = measure({argv[1]}, "\"complete\"", "\"ui\":\"inputEvent\"", starts, keys);
    std::printf("cold start to complete: runtime %.1f ms, echo %.1f ms (ratio %.1f)\n", runtime.startMs,
                echo.startMs, runtime.startMs / echo.startMs);
    std::printf("onKeyEvent round trips: runtime %.0f/s, echo %.0f/s (ratio %.2f; target 0.5)\n",
                runtime.keysPerSecond, echo.keysPerSecond, runtime.keysPerSecond / echo.keysPerSecond);
    std::filesystem::remove_all(root);
    return 0;
}
