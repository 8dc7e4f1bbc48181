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
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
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

// Reads the input of descriptor fd, at most kMaxInputBytes of it; false,
// with *error, when it cannot be read or is longer.
bool readInput(int fd, std::string* text, std::string* error) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error = strerror(errno);
            return false;
        }
        if (n == 0) return true;
        if (text->size() + static_cast<size_t>(n) > kMaxInputBytes) {
            *error = "longer than " + std::to_string(kMaxInputBytes) + " bytes";
            return false;
        }
        text->append(buffer, static_cast<size_t>(n));
    }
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
    // The input: standard input, or a regular file (a folder, a device or a
    // FIFO is refused as model files are; opening does not wait for a FIFO's
    // writer).
    std::string input, fault;
    int fd = STDIN_FILENO;
    if (!inputPath.empty()) {
        fd = open(inputPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        struct stat status;
        if (fd < 0)
            fault = strerror(errno);
        else if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
            fault = "not a regular file";
    }
    if (fault.empty()) readInput(fd, &input, &fault);
    if (fd != STDIN_FILENO && fd >= 0) close(fd);
    if (!fault.empty()) {
        fprintf(stderr, "tts_engine: cannot read %s: %s\n",
                inputPath.empty() ? "the standard input" : inputPath.c_str(), fault.c_str());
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
