// The UI engine's entry points, standing in until the engine exists: they
// run the application chain with the stand-in event loop and keep the
// contract the engine will keep (argument rewrite, screen size, signals,
// quit flag, the final "exit" event).
#include "VelmarEntry.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "CEmpEngineBase.h"
#include "CQOXDebug.h"
#include "CQoxPluginWrapper.h"
#include "FrameworkOutput.h"
#include "HTTPConfiguration.h"
#include "Instrumentation.h"
#include "StandInApplication.h"

namespace {

using quorvex::velmar::StandInApplication;

std::atomic<bool> s_quitRequested{false};
// The running application; guarded by s_applicationMutex for the hooks
// that the framework's thread calls.
std::mutex s_applicationMutex;
StandInApplication* s_application = nullptr;
std::mutex s_hotelMutex;
std::string s_hotelTv;

const char* const kArgumentWords[] = {"--screen-width", "1280", "--screen-height", "720"};

void fatalSignal(int number) {
    const char message[] = "startzoka40: fatal signal\n";
    if (write(STDERR_FILENO, message, sizeof message - 1) < 0) {
    }
    signal(number, SIG_DFL);
    raise(number);
}

void interruptSignal(int) {
    s_quitRequested.store(true);
}

void installSignals() {
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = &fatalSignal;
    sigaction(SIGSEGV, &action, nullptr);
    sigaction(SIGBUS, &action, nullptr);
    sigaction(SIGABRT, &action, nullptr);
    action.sa_handler = &interruptSignal;
    sigaction(SIGINT, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

void split(const char* text, std::vector<std::string>& words) {
    std::istringstream in(text ? text : "");
    std::string word;
    while (in >> word) words.push_back(word);
}

void reportArguments(int argc, char** argv) {
    quorvex::base::Variant::Array list;
    for (int i = 0; i < argc; ++i) list.emplace_back(argv[i] ? argv[i] : "");
    quorvex::base::Variant line;
    line["ui"] = "startzoka40";
    line["argv"] = quorvex::base::Variant(std::move(list));
    qox::FrameworkOutput::write(line);
}

}  // namespace

int startzoka40(int argc, char** argv, qox::CEmpEngineBase* engine) {
    qox::CQOXDebug::PrintLog(2, "VELMAR", "[%s(%d)] start\n", __func__, __LINE__);
    quorvex::zoklog::Instrumentation::postEvent(std::make_unique<quorvex::zoklog::Instrumentation::Event>(
        quorvex::zoklog::Instrumentation::Event::Normal, "startzoka40", quorvex::base::Variant()));
    qox::CQoxPluginWrapper("Screen").Execute("SetResolution", {"1280", "720"});
    installSignals();

    // Entries 1-4, 7 and 8 carry the screen size and the trace area;
    // entries 0, 5 and 6 are the framework's.
    static char words[6][20];
    const int slots[] = {1, 2, 3, 4, 7, 8};
    const char* values[] = {kArgumentWords[0], kArgumentWords[1], kArgumentWords[2], kArgumentWords[3], "-T",
                            "SUBTITLEMANAGER"};
    for (int i = 0; i < 6 && slots[i] < argc; ++i) {
        std::strncpy(words[i], values[i], sizeof words[i] - 1);
        argv[slots[i]] = words[i];
    }
    reportArguments(argc, argv);

    // The options: the rewritten words, and the words of entries 5 and 6
    // that are options (entry 6 otherwise carries the launch payload).
    std::vector<std::string> options{argc > 0 ? argv[0] : " "};
    for (int i = 1; i < argc; ++i) {
        if (i == 5 || i == 6) {
            std::vector<std::string> extra;
            split(argv[i], extra);
            if (!extra.empty() && extra[0][0] == '-')
                options.insert(options.end(), extra.begin(), extra.end());
            continue;
        }
        options.push_back(argv[i]);
    }
    std::vector<const char*> optionArgv;
    for (const std::string& word : options) optionArgv.push_back(word.c_str());

    int result = 1;
    if (quorvex::HTTPConfiguration::init(static_cast<int>(optionArgv.size()), optionArgv.data(),
                                         quorvex::HTTPConfiguration::getOptions())) {
        auto* application = new StandInApplication();
        {
            std::lock_guard<std::mutex> lock(s_applicationMutex);
            s_application = application;
        }
        if (s_quitRequested.load()) application->quitRequested();
        result = application->exec();
        {
            std::lock_guard<std::mutex> lock(s_applicationMutex);
            s_application = nullptr;
        }
        delete application;
    }
    if (engine) engine->SendEvent(1, "exit");
    return result;
}

int velmarHandleKeyEvent(int action, int code) {
    std::lock_guard<std::mutex> lock(s_applicationMutex);
    if (!s_application) {
        std::fputs("velmarHandleKeyEvent: no application\n", stderr);
        return -1;
    }
    s_application->postKey(action, code);
    return 0;
}

int velmarHandle2DEvent(int, int) {
    return 0;
}

int velmarHandle3DEvent(int, int) {
    return 0;
}

int velmarHandle3DChangeEvent(int, int, int) {
    std::lock_guard<std::mutex> lock(s_applicationMutex);
    return s_application ? 0 : -1;
}

void velmarHandleResolutionChanged() {}

void velmarRequestQuit() {
    s_quitRequested.store(true);
    std::lock_guard<std::mutex> lock(s_applicationMutex);
    if (s_application) s_application->quitRequested();
}

void velmarSetHotelTV(std::string flag) {
    std::printf("%s\n", flag.c_str());
    std::fflush(stdout);
    std::lock_guard<std::mutex> lock(s_hotelMutex);
    s_hotelTv = flag;
}
