// The speech-synthesis engine stand-in: loads a language front end through
// its driver, gives it standard input and prints the context labels, one
// block per sentence (a label a line, a blank line after each block).
//   tts_engine --driver european --library <front end library> --lang <n> < text
// Exit status: 0 after the text, 2 for a wrong command line, 1 when the front
// end cannot be opened, does not use up the text, or the text is longer than
// the engine takes.
#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <string>

#include "FrontEndDriver.h"

namespace {

// The engine takes a text of at most this many bytes at a time.
constexpr size_t kMaxText = 1 << 20;

int usage() {
    std::string drivers;
    for (const std::string& n : tts::front_end_driver_names()) drivers += (drivers.empty() ? "" : ", ") + n;
    std::cerr << "usage: tts_engine --driver <" << drivers << "> --library <path> [--lang <number>] < text\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    static const option kOptions[] = {{"driver", required_argument, nullptr, 'd'},
                                      {"library", required_argument, nullptr, 'l'},
                                      {"lang", required_argument, nullptr, 'n'},
                                      {nullptr, 0, nullptr, 0}};
    std::string driver_name;
    std::string library;
    int language = 1;
    for (int c; (c = getopt_long(argc, argv, "", kOptions, nullptr)) != -1;) {
        if (c == 'd')
            driver_name = optarg;
        else if (c == 'l')
            library = optarg;
        else if (c == 'n')
            language = std::atoi(optarg);
        else
            return usage();
    }
    std::unique_ptr<tts::FrontEndDriver> driver = tts::make_front_end_driver(driver_name);
    if (!driver || library.empty()) return usage();

    std::string text;
    char chunk[65536];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, stdin)) > 0;) {
        text.append(chunk, n);
        if (text.size() > kMaxText) {
            std::cerr << "tts_engine: the text is longer than " << kMaxText << " bytes\n";
            return 1;
        }
    }
    std::string error;
    if (!driver->open(library, language, &error)) {
        std::cerr << "tts_engine: " << error << "\n";
        return 1;
    }
    bool used = driver->analyse(
        text,
        [](const std::vector<std::string>& labels) {
            for (const std::string& label : labels) std::cout << label << "\n";
            std::cout << "\n";
        },
        &error);
    driver->close();
    if (!used) {
        std::cerr << "tts_engine: " << error << "\n";
        return 1;
    }
    return 0;
}
