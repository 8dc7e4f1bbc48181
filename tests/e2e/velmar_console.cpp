// velmar-console FOLDER [words...]: the UI application with its debug
// console, as the runtime runs it, over a runtime folder of its own. The
// console reads this program's standard input; log lines (and the console's
// raw-key replies) go to standard output, one line as soon as it is whole.
// CONSOLE_TELNET_PORT, when set, also opens the telnet console on the
// loopback address at that port. The extra words are options of the UI
// application. Ends when the application quits.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "RuntimeFolder.h"
#include "VelmarApplication.h"
#include "VelmarConfiguration.h"

namespace {

class ConsoleApplication : public quorvex::application::velmar::VelmarApplication {
public:
    ConsoleApplication() : VelmarApplication(0, nullptr) {}
    // The device's keys are not provisioned in a test folder.
    bool initCrypto() override { return true; }
};

}  // namespace

int main(int argc, char** argv) {
    using quorvex::application::velmar::VelmarConfiguration;
    if (argc < 2) {
        std::fprintf(stderr, "usage: velmar-console FOLDER [options...]\n");
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    quorvex::test::useRuntimeFolder(argv[1], "esn=CONSOLE-0001\nsoftwareVersion=1\n");
    setenv("ZV_DISABLE_LOGCOLOR", "1", 1);
    if (const char* port = std::getenv("CONSOLE_TELNET_PORT")) {
        setenv("ZV_DISABLE_TELNET", "0", 1);
        setenv("ZV_TELNET_PORT", port, 1);
    }
    std::vector<std::string> words = {"velmar", "--screen-width", "1280", "--screen-height", "720"};
    for (int i = 2; i < argc; ++i) words.push_back(argv[i]);
    std::vector<char*> arguments;
    for (std::string& word : words) arguments.push_back(&word[0]);
    int count = static_cast<int>(arguments.size());
    if (!VelmarConfiguration::parse(count, arguments.data(), VelmarConfiguration::getOptions())) return 1;
    auto* application = new ConsoleApplication;
    const int result = application->exec();
    delete application;
    return result;
}
