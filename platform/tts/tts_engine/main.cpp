// tts_engine: the speech engine's text side on this machine. It loads a
// language pack, hands it the input text and prints the label lines of
// every sentence, as the engine would pass them on to the voice:
//   tts_engine [--lang ko] [--lib PACK.so] --model model.ini --config config.ini
//              [--euc-kr] [--in FILE] [--sentences N] [--show-text]
//   tts_engine --lang usen|uken|auen|ge|fr|es|it|nl [--lib FRONT_END.so]
//              [--in FILE] [--sentences N]
// The Korean pack reads a model and a configuration file; the European front
// end opens its language's pack itself. Each sentence prints
// "sentence <type> <inputDone> <lines>" and its lines as soon as it is
// analysed; with --show-text a line "text <the sentence>" follows it (the
// Korean pack's cut of the input, in its encoding, with backslash, tab,
// line feed and carriage return written \\, \t, \n and \r). A NUL byte in the input
// separates two texts.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "LanguageDrivers.h"

#ifndef TTS_EUROPEAN_FRONT_END
// A build that names no European front end finds it on the library path.
#define TTS_EUROPEAN_FRONT_END "libeurofront.so"
#endif

namespace {

const size_t kMaxInputBytes = 16u << 20;

int usage() {
    fputs(
        "usage: tts_engine [--lang ko] [--lib PACK.so] --model model.ini --config config.ini "
        "[--euc-kr] [--in FILE] [--sentences N] [--show-text]\n"
        "       tts_engine --lang usen|uken|auen|ge|fr|es|it|nl [--lib FRONT_END.so] [--in FILE] "
        "[--sentences N]\n",
        stderr);
    return 2;
}

bool readInput(std::istream& in, std::string* text) {
    std::istreambuf_iterator<char> begin(in), end;
    for (; begin != end; ++begin) {
        if (text->size() == kMaxInputBytes) return false;
        text->push_back(*begin);
    }
    return true;
}

// text on one line: \\, \t, \n and \r for a backslash and the control
// characters that would break it.
std::string escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        const char* escape = c == '\\'   ? "\\\\"
                             : c == '\t' ? "\\t"
                             : c == '\n' ? "\\n"
                             : c == '\r' ? "\\r"
                                         : nullptr;
        if (escape != nullptr)
            out += escape;
        else
            out += c;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    std::string language = "ko", library, model, config, inputPath;
    bool packEncoding = false, showText = false;
    size_t maxSentences = static_cast<size_t>(-1);
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--euc-kr") {
            packEncoding = true;
        } else if (arg == "--show-text") {
            showText = true;
        } else if (arg == "--lang" && hasValue) {
            language = argv[++i];
        } else if (arg == "--lib" && hasValue) {
            library = argv[++i];
        } else if (arg == "--model" && hasValue) {
            model = argv[++i];
        } else if (arg == "--config" && hasValue) {
            config = argv[++i];
        } else if (arg == "--in" && hasValue) {
            inputPath = argv[++i];
        } else if (arg == "--sentences" && hasValue) {
            char* end = nullptr;
            maxSentences = strtoul(argv[++i], &end, 10);
            if (*end != 0 || maxSentences == 0) return usage();
        } else {
            return usage();
        }
    }
    std::unique_ptr<tts::LanguageDriver> driver = tts::driverFor(language);
    if (driver == nullptr) {
        fprintf(stderr, "tts_engine: no language pack for \"%s\"\n", language.c_str());
        return 2;
    }
    if (driver->needsConfiguration() && (model.empty() || config.empty())) return usage();
    if (library.empty()) library = language == "ko" ? TTS_KOREAN_PACK : TTS_EUROPEAN_FRONT_END;
    std::string input;
    bool complete = true;
    if (inputPath.empty()) {
        complete = readInput(std::cin, &input);
    } else {
        std::ifstream file(inputPath, std::ios::binary);
        if (!file) {
            fprintf(stderr, "tts_engine: cannot read %s\n", inputPath.c_str());
            return 1;
        }
        complete = readInput(file, &input);
    }
    if (!complete) {
        fprintf(stderr, "tts_engine: the input is longer than %zu bytes\n", kMaxInputBytes);
        return 1;
    }
    std::string error;
    if (!driver->load(library, model, config, &error)) {
        fprintf(stderr, "tts_engine: %s\n", error.c_str());
        return 1;
    }
    // Each sentence goes out as soon as it is made, as the engine passes
    // it on to the voice: nothing of the text piles up here.
    const auto print = [showText](const tts::SentenceLabels& sentence) {
        printf("sentence %c %d %zu\n", sentence.sentenceType == 0 ? '-' : sentence.sentenceType,
               sentence.inputDone ? 1 : 0, sentence.lines.size());
        if (showText) printf("text %s\n", escaped(sentence.text).c_str());
        for (const std::string& line : sentence.lines) printf("%s\n", line.c_str());
        fflush(stdout);
    };
    const bool used =
        driver->analyse(tts::packText(language, input, packEncoding), maxSentences, print, &error);
    driver->unload();
    if (!used) {
        fprintf(stderr, "tts_engine: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
