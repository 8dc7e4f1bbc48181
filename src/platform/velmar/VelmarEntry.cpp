#include "VelmarEntry.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "CQoxPluginWrapper.h"
#include "FrameworkOutput.h"
#include "InputManager.h"
#include "Instrumentation.h"
#include "PosixEventLoop.h"
#include "Time.h"
#include "VelmarApplication.h"

using quorvex::application::velmar::inputClosed;
using quorvex::application::velmar::InputManager;
using quorvex::application::velmar::VelmarApplication;

namespace {

std::atomic<bool> s_quitRequested{false};
// backtrace_symbols_fd writes each symbol text here, so that the handler
// can frame it without allocating; made when the handler is installed.
int s_symbolPipe[2] = {-1, -1};

constexpr int kMaxFrames = 30;

// The panel resolution client: a plug-in handle whose events are ignored.
class CQoxClient : public qox::CQoxPluginWrapper {
public:
    explicit CQoxClient(int clientType) : CQoxPluginWrapper(clientType) {}
    int OnEvent(int, std::string, std::string) override { return 1; }
};

// Formats without allocating: the handler may run on a corrupted heap.
void writeText(const char* text) {
    size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t written = write(STDERR_FILENO, text, left);
        if (written <= 0) return;
        text += written;
        left -= static_cast<size_t>(written);
    }
}

}  // namespace

void velmarInstallSignalHandler() {
    // The first backtrace loads the unwinder, which allocates: do it here
    // and not in the handler.
    void* warm[1];
    backtrace(warm, 1);
    if (s_symbolPipe[0] < 0 && pipe2(s_symbolPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        s_symbolPipe[0] = s_symbolPipe[1] = -1;
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = &velmarSignalHandler;
    for (int number : {SIGSEGV, SIGBUS, SIGABRT, SIGINT}) sigaction(number, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

namespace {

// The words the option parser sees: the rewritten vector, with entries 5
// and 6 split into words and kept only when they are options (entry 6
// otherwise carries the launch payload, which the parser would refuse).
std::vector<std::string> optionWords(int argc, char** argv) {
    std::vector<std::string> words;
    for (int i = 0; i < argc; ++i) {
        const char* text = argv[i] ? argv[i] : "";
        if (i != 5 && i != 6) {
            words.emplace_back(text);
            continue;
        }
        std::istringstream in(text);
        std::vector<std::string> extra;
        for (std::string word; in >> word;) extra.push_back(word);
        if (!extra.empty() && extra[0][0] == '-') words.insert(words.end(), extra.begin(), extra.end());
    }
    return words;
}

// The rewritten vector on the framework's output, for the launcher's logs.
void reportArguments(int argc, char** argv) {
    quorvex::base::Variant::Array list;
    for (int i = 0; i < argc; ++i) list.emplace_back(argv[i] ? argv[i] : "");
    quorvex::base::Variant line;
    line["ui"] = "startzoka40";
    line["argv"] = quorvex::base::Variant(std::move(list));
    qox::FrameworkOutput::write(line);
}

}  // namespace

void velmarSignalHandler(int number) {
    if (number == SIGINT) _exit(1);
    char line[64];
    std::snprintf(line, sizeof line, "SIGNAL[%d]!\n", number);
    writeText(line);
    void* frames[kMaxFrames];
    const int count = backtrace(frames, kMaxFrames);
    std::snprintf(line, sizeof line, "CALLERS[%d]!\n", count);
    writeText(line);
    for (int i = 0; i < count; ++i) {
        std::snprintf(line, sizeof line, "  [%d] %p [", i, frames[i]);
        writeText(line);
        static char symbol[512];
        ssize_t length = -1;
        if (s_symbolPipe[1] >= 0) {
            backtrace_symbols_fd(&frames[i], 1, s_symbolPipe[1]);
            length = read(s_symbolPipe[0], symbol, sizeof symbol - 1);
            char rest[256];
            while (read(s_symbolPipe[0], rest, sizeof rest) > 0) {
                // A symbol text longer than the buffer: drop its tail.
            }
        }
        if (length < 0) length = 0;
        while (length > 0 && symbol[length - 1] == '\n') --length;
        symbol[length] = '\0';
        writeText(symbol);
        writeText("]\n");
    }
    _exit(1);
}

int startzoka40(int argc, char** argv, qox::CEmpEngineBase* engine) {
    std::puts("\nInside startzoka40================================================");
    std::fflush(stdout);
    quorvex::base::Variant data;
    data["ZOKAPP"] = "2013.2.64";
    quorvex::zoklog::Instrumentation::postEvent(std::make_unique<quorvex::zoklog::Instrumentation::Event>(
        quorvex::zoklog::Instrumentation::Event::Normal, "velmar.main", data,
        quorvex::zoklog::Instrumentation::Event::Single, quorvex::base::Time::monoMS()));
    {
        CQoxClient client(1);
        client.Open("Screen", "1.0", "Screen");
        client.Execute("SetScreenResolution", "1", "1280", "720", "");
    }
    velmarInstallSignalHandler();

    static const char* const kWords[] = {"--screen-width", "1280", "--screen-height", "720", "-T",
                                         "SUBTITLEMANAGER"};
    const int slots[] = {1, 2, 3, 4, 7, 8};
    for (int i = 0; i < 6 && slots[i] < argc; ++i) argv[slots[i]] = const_cast<char*>(kWords[i]);

    reportArguments(argc, argv);
    std::vector<std::string> words = optionWords(argc, argv);
    std::vector<char*> options;
    for (std::string& word : words) options.push_back(&word[0]);
    int count = static_cast<int>(options.size());
    VelmarApplication* application =
        quorvex::application::velmar::velmarCreateApplication(count, options.data());
    if (!application) return 1;
    std::puts("[[]] startzoka40 - 1");
    std::fflush(stdout);
    const int result = application->exec();
    std::puts("[[]] startzoka40 - 2");
    std::fflush(stdout);
    delete application;
    std::puts("[[]] startzoka40 - 3");
    std::fflush(stdout);
    quorvex::application::velmar::notifyFrameworkExit(engine);
    std::puts("[[]] startzoka40 - 4");
    std::puts("[[]] startzoka40 - 6");
    std::fflush(stdout);
    return result;
}

int velmarHandleKeyEvent(int action, int code) {
    if (inputClosed.load()) return action;
    // The application lock keeps the application alive for this call.
    if (!quorvex::application::Application::lock()) {
        std::puts("\n[[]]registering Event Failed");
        std::fflush(stdout);
        return -1;
    }
    VelmarApplication* application = VelmarApplication::instance();
    std::shared_ptr<InputManager> input = application ? application->inputManager() : nullptr;
    if (input) input->handleTvKey(action, code);
    quorvex::application::Application::unlock();
    if (!input) {
        std::puts("\n[[]]registering Event Failed");
        std::fflush(stdout);
        return -1;
    }
    return 0;
}

int velmarHandle2DEvent(int, int) {
    return 0;
}

int velmarHandle3DEvent(int, int) {
    return 0;
}

int velmarHandle3DChangeEvent(int, int, int) {
    if (inputClosed.load()) return -1;
    return VelmarApplication::instance() ? 0 : -1;
}

void velmarHandleResolutionChanged() {}

void velmarRequestQuit() {
    s_quitRequested.store(true);
}

bool velmarQuitRequested() {
    return s_quitRequested.load();
}

void velmarSetHotelTV(std::string flag) {
    std::printf("in main qoxisHotel = %s\n", flag.c_str());
    std::fflush(stdout);
}
