#include "VelmarEntry.h"

#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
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
#include "NetworkRequest.h"
#include "PosixEventLoop.h"
#include "Time.h"
#include "VelmarApplication.h"
#include "VelmarConsole.h"
#include "XErrorHandlers.h"

using quorvex::application::velmar::inputClosed;
using quorvex::application::velmar::InputManager;
using quorvex::application::velmar::NetworkRequest;
using quorvex::application::velmar::VelmarApplication;

namespace {

std::atomic<bool> s_quitRequested{false};
// The framework engine of the running start thread: whoever takes it tells
// the framework "exit", the start thread at its end or a lost X server.
std::atomic<qox::CEmpEngineBase*> s_engine{nullptr};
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

// The farewell's wait for the console's reader: a woken reader ends at once,
// so this is spent only on one stuck in a read; the rest of the farewell's
// time (XErrorHandlers::kFarewellMs) is the framework's.
constexpr int kConsoleJoinMs = 1000;

void farewellOnXFailure() {
    // The process ends here without the application's shutdown. The
    // console's reader is joined first: it may have ended on its own (its
    // input closed), and a thread that ended is never left unjoined; one
    // that does not end in time does not keep "exit" from the framework.
    if (VelmarApplication* application = VelmarApplication::instance()) {
        if (application->console()) application->console()->stop(quorvex::base::Time(kConsoleJoinMs));
    }
    quorvex::application::velmar::notifyFrameworkExit(s_engine.exchange(nullptr));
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
// and 6 as the word pair they are. Entry 5 is kept (split into words) when
// it is an option; when it is one option word, entry 6 (the launch payload)
// is its argument, kept whole. Otherwise entry 6 is kept only when it is an
// option itself. Empty and optionless entries are left out: the parser
// would refuse them.
std::vector<std::string> optionWords(int argc, char** argv) {
    auto optionWordsOf = [](const char* text) {
        std::istringstream in(text);
        std::vector<std::string> words;
        for (std::string word; in >> word;) words.push_back(word);
        if (!words.empty() && words[0][0] != '-') words.clear();
        return words;
    };
    std::vector<std::string> words;
    bool payloadTaken = false;
    for (int i = 0; i < argc; ++i) {
        const char* text = argv[i] ? argv[i] : "";
        if (i == 5) {
            const std::vector<std::string> option = optionWordsOf(text);
            words.insert(words.end(), option.begin(), option.end());
            payloadTaken = option.size() == 1;
        } else if (i == 6) {
            if (payloadTaken) {
                if (*text) words.emplace_back(text);
            } else {
                const std::vector<std::string> option = optionWordsOf(text);
                words.insert(words.end(), option.begin(), option.end());
            }
        } else {
            words.emplace_back(text);
        }
    }
    return words;
}

// The rewritten vector on the framework's output, for the launcher's logs:
// the engine's own words as they are, the framework's two (entries 5 and
// 6, which carry launch data) only as their lengths.
void reportArguments(int argc, char** argv) {
    quorvex::base::Variant::Array list;
    for (int i = 0; i < argc; ++i) {
        const char* text = argv[i] ? argv[i] : "";
        if (i == 5 || i == 6)
            list.emplace_back(static_cast<int64_t>(std::strlen(text)));
        else
            list.emplace_back(text);
    }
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
    // The process ends by the signal, as without a handler, so that its
    // status tells a crash from the runtime's own ends (1 is a lost X
    // server).
    signal(number, SIG_DFL);
    sigset_t caught;
    sigemptyset(&caught);
    sigaddset(&caught, number);
    pthread_sigmask(SIG_UNBLOCK, &caught, nullptr);
    raise(number);
    _exit(128 + number);
}

int startzoka40(int argc, char** argv, qox::CEmpEngineBase* engine, const std::function<void(bool)>& built) {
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
    s_engine.store(engine);
    XErrorHandlers::setFarewell(&farewellOnXFailure);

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
    if (!application) {
        s_engine.store(nullptr);
        if (built) built(false);
        return 1;
    }
    if (built) built(true);
    std::puts("[[]] startzoka40 - 1");
    std::fflush(stdout);
    const int result = application->exec();
    std::puts("[[]] startzoka40 - 2");
    std::fflush(stdout);
    delete application;
    std::puts("[[]] startzoka40 - 3");
    std::fflush(stdout);
    quorvex::application::velmar::notifyFrameworkExit(s_engine.exchange(nullptr));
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
    // A page's script held in a fetch from a server that never answers
    // must not hold the quit.
    NetworkRequest::releaseSynchronousWaits();
}

bool velmarQuitRequested() {
    return s_quitRequested.load();
}

void velmarResetQuit() {
    s_quitRequested.store(false);
}

void velmarSetHotelTV(std::string flag) {
    std::printf("in main qoxisHotel = %s\n", flag.c_str());
    std::fflush(stdout);
}
