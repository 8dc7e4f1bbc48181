// Sentences per second of the European analyser (TextAnalyze to labels,
// US English) on flite's alice, against Debian's t2p on the same text.
//   scripts/configure build && cmake --build build --target eurofront_sentence_bench
//   build/bench/eurofront_sentence_bench
// The analyser takes the text a sentence per call, as the engine gives it.
// t2p takes the whole text in one run (one process, one utterance), with
// its process start included; its rate is the analyser's sentence count
// over its time. The analyser gets the US English pack's voice directly, so
// no pack folder is needed. Target: at least 0.7 of t2p's rate.
//
// Then the time per input byte as a text grows: one run-on sentence of
// "123456 " (each token a number of several words) at 256 B, 1 KB and 2 KB,
// and texts of 1 MB (the same numbers, random bytes, and punctuation runs).
// Target: the time per byte at 2 KB at most 1.5 times that at 256 B, and no
// text of 1 MB over 5 s.
//   build/bench/eurofront_sentence_bench [--growth]   (growth only)
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "BenchTiming.h"
#include "CLangAnalEu.h"
#include "PackVoices.h"

namespace {

// The whole text through the analyser, a sentence per call; the labels made.
long analyseAll(CLangAnalEu* analyser, const std::string& text) {
    long labels = 0;
    analyser->RefreshInput();
    do {
        labels += analyser->TextAnalyze(text.c_str());
    } while (!analyser->input_done);
    return labels;
}

std::string repeated(const std::string& piece, size_t bytes) {
    std::string text;
    while (text.size() < bytes) text += piece;
    text.resize(bytes);
    return text;
}

void growth(CLangAnalEu* analyser) {
    // A smoke run: texts of an eighth of the sizes, and large ones of 256 B.
    const std::vector<size_t> sizes = bench::smokeOr<std::vector<size_t>>({256, 1024, 2048}, {32, 128, 256});
    double perByte[3] = {};
    printf("one run-on sentence of \"123456 \":\n");
    for (int i = 0; i < 3; ++i) {
        const std::string text = repeated("123456 ", sizes[i]);
        long labels = 0;
        const double ns = bestNsPerRun(1, [&] { labels = analyseAll(analyser, text); }, 5);
        perByte[i] = ns / static_cast<double>(sizes[i]);
        printf("  %5zu B  %8.3f s  %8.1f us/byte  %ld labels\n", sizes[i], ns / 1e9, perByte[i] / 1e3, labels);
    }
    printf("  per byte at %zu B / per byte at %zu B: %.2f (target at most 1.5)\n", sizes[2], sizes[0],
           perByte[2] / perByte[0]);

    const size_t largeBytes = bench::smokeOr(size_t(1) << 20, size_t(256));
    std::mt19937 random(79);
    std::string noise(largeBytes, '\0');
    for (char& c : noise) {
        // Random bytes without NUL, which would end the text.
        do c = static_cast<char>(random());
        while (c == 0);
    }
    const std::pair<const char*, std::string> large[] = {
        {"numbers", repeated("123456 ", largeBytes)},
        {"random bytes", noise},
        {"punctuation runs", repeated("Chapter one" + std::string(400, '.') + "\n", largeBytes)},
        {"brackets", repeated(std::string(400, '[') + "word" + std::string(400, ']') + " ", largeBytes)},
    };
    printf("texts of 1 MB (target: each within 5 s):\n");
    for (const auto& [name, text] : large) {
        long labels = 0;
        const double ns = bestNsPerRun(1, [&] { labels = analyseAll(analyser, text); }, 1);
        printf("  %-17s %8.3f s  %8.2f us/byte  %ld labels\n", name, ns / 1e9,
               ns / static_cast<double>(text.size()) / 1e3, labels);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const bool growthOnly = argc > 1 && strcmp(argv[1], "--growth") == 0;
    if (growthOnly) {
        CLangAnalEu* analyser = static_cast<CLangAnalEu*>(CreateLangEnglish());
        analyser->voice = new_english_voice("usen");
        growth(analyser);
        delete_pack_voice(analyser->voice);
        analyser->voice = nullptr;
        DestroyLangEnglish(analyser);
        return 0;
    }
    std::ifstream in("/usr/share/doc/flite/examples/alice");
    std::stringstream text;
    text << in.rdbuf();
    // A smoke run reads the first 2 KB or so.
    const std::string alice = bench::smokeText(text.str(), 2048);

    CLangAnalEu* analyser = static_cast<CLangAnalEu*>(CreateLangEnglish());
    analyser->voice = new_english_voice("usen");
    long sentences = 0;
    long labels = 0;
    auto analyse = [&] {
        sentences = 0;
        labels = 0;
        analyser->RefreshInput();
        do {
            labels += analyser->TextAnalyze(alice.c_str());
            ++sentences;
        } while (!analyser->input_done);
    };
    auto t2p = [&] {
        pid_t child = fork();
        if (child == 0) {
            if (!freopen("/dev/null", "w", stdout)) _exit(127);
            // The alarm outlives exec: a t2p that hangs ends within a minute.
            alarm(60);
            execlp("t2p", "t2p", alice.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
            fprintf(stderr, "t2p failed or did not end within a minute\n");
            exit(1);
        }
    };
    // The two take turns round by round; the best round of each counts.
    double ns = 1e18;
    double t2p_ns = 1e18;
    for (int round = 0; round < bench::smokeOr(7, 1); ++round) {
        ns = std::min(ns, bestNsPerRun(1, analyse, 1));
        t2p_ns = std::min(t2p_ns, bestNsPerRun(1, t2p, 1));
    }
    double ours = sentences / (ns / 1e9);
    double theirs = sentences / (t2p_ns / 1e9);
    printf("alice: %ld sentences, %ld labels\n", sentences, labels);
    printf("  analyser %8.1f sentences/s (%.3f s)\n", ours, ns / 1e9);
    printf("  t2p      %8.1f sentences/s (%.3f s, one run over the whole text)\n", theirs, t2p_ns / 1e9);
    printf("  ratio    %.2fx\n", ours / theirs);

    growth(analyser);
    delete_pack_voice(analyser->voice);
    analyser->voice = nullptr;
    DestroyLangEnglish(analyser);
    return 0;
}
