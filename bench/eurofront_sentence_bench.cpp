// Sentences per second of the European analyser (TextAnalyze to labels,
// US English) on flite's alice, against Debian's t2p on the same text.
//   scripts/configure build && cmake --build build --target eurofront_sentence_bench
//   build/bench/eurofront_sentence_bench
// The analyser takes the text a sentence per call, as the engine gives it.
// t2p takes the whole text in one run (one process, one utterance), with
// its process start included; its rate is the analyser's sentence count
// over its time. The analyser gets the pack's voice directly, so no pack
// folder is needed. Target: at least 0.7 of t2p's rate.
//
// Then the time per input byte as a text grows: one run-on sentence of
// "123456 " (each token a number of several words) at 256 B, 1 KB and 2 KB,
// and long texts: 1 MB of ordinary prose (alice again and again), of the
// same numbers, of random bytes, of punctuation runs and of brackets in US
// English, and 64 KB of Chinese characters and
// of Latin text in the German grapheme voice (which spells a character it
// has no letters for by its code point). Target: the time per byte at 2 KB
// at most 1.5 times that at 256 B, and 1 MB of prose within 5 s. The other
// long texts show what a megabyte of them costs and its time per label (a
// number reads as several words, so its megabyte has many times prose's
// labels).
//   build/bench/eurofront_sentence_bench [--growth]   (growth only)
//   build/bench/eurofront_sentence_bench --only NAME  (alice, run-on or one long text)
//   build/bench/eurofront_sentence_bench --only NAME KB  (one long text of KB kilobytes, for a profile)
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

void no_entries(eu_lexicon*) {}

// flite's example prose, alice.
std::string alice_text() {
    std::ifstream in("/usr/share/doc/flite/examples/alice");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// An analyser on a pack's voice of its own: US English (language 1) or
// the German grapheme voice without its table (language 4).
struct Analyser {
    explicit Analyser(bool german) : analyser(static_cast<CLangAnalEu*>(CreateLangEnglish())) {
        analyser->SetLanguage(german ? 4 : 1);
        analyser->voice = german ? new_grapheme_voice("ge", no_entries) : new_english_voice("usen");
    }
    ~Analyser() {
        delete_pack_voice(analyser->voice);
        analyser->voice = nullptr;
        DestroyLangEnglish(analyser);
    }
    CLangAnalEu* analyser;
};

void run_on(CLangAnalEu* analyser) {
    // A smoke run: texts of an eighth of the sizes.
    const std::vector<size_t> sizes = bench::smokeOr<std::vector<size_t>>({256, 1024, 2048}, {32, 128, 256});
    double perByte[3] = {};
    printf("one run-on sentence of \"123456 \":\n");
    for (int i = 0; i < 3; ++i) {
        const std::string text = repeated("123456 ", sizes[i]);
        long labels = 0;
        const double ns = bestNsPerRun(
            1, [&] { labels = analyseAll(analyser, text); }, 5);
        perByte[i] = ns / static_cast<double>(sizes[i]);
        printf("  %5zu B  %8.3f s  %8.1f us/byte  %ld labels\n", sizes[i], ns / 1e9, perByte[i] / 1e3,
               labels);
    }
    printf("  per byte at %zu B / per byte at %zu B: %.2f (target at most 1.5)\n", sizes[2], sizes[0],
           perByte[2] / perByte[0]);
}

struct LongText {
    const char* name;
    bool german;
    std::string text;
};

// The long texts; `kilobytes` other than 0 sizes the US English ones.
std::vector<LongText> long_texts(size_t kilobytes) {
    // A smoke run: texts of 256 B.
    const size_t mega = kilobytes ? kilobytes << 10 : bench::smokeOr(size_t(1) << 20, size_t(256));
    const size_t german = bench::smokeOr(size_t(64) << 10, size_t(256));
    std::mt19937 random(79);
    std::string noise(mega, '\0');
    for (char& c : noise) {
        // Random bytes without NUL, which would end the text.
        do c = static_cast<char>(random());
        while (c == 0);
    }
    return {
        {"prose", false, repeated(alice_text() + "\n", mega)},
        {"numbers", false, repeated("123456 ", mega)},
        {"random bytes", false, noise},
        {"punctuation runs", false, repeated("Chapter one" + std::string(400, '.') + "\n", mega)},
        {"brackets", false, repeated(std::string(400, '[') + "word" + std::string(400, ']') + " ", mega)},
        {"chinese (ge)", true, repeated("\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97\xE7\xAC\xA6", german)},
        {"latin (ge)", true, repeated("Hallo Welt. ", german)},
    };
}

// The long texts, or the one named `only`.
void long_runs(const char* only, size_t kilobytes) {
    printf("long texts (target: 1 MB of prose within 5 s):\n");
    for (const LongText& t : long_texts(kilobytes)) {
        if (only && strcmp(only, t.name) != 0) continue;
        Analyser a(t.german);
        long labels = 0;
        const double ns = bestNsPerRun(
            1, [&] { labels = analyseAll(a.analyser, t.text); }, 1);
        printf("  %-17s %5zu KB %8.3f s  %8.2f us/byte  %ld labels  %6.2f us/label\n", t.name,
               t.text.size() >> 10, ns / 1e9, ns / static_cast<double>(t.text.size()) / 1e3, labels,
               labels ? ns / static_cast<double>(labels) / 1e3 : 0.0);
        fflush(stdout);
    }
}

}  // namespace

// alice through the analyser and through t2p, in turns.
void alice(CLangAnalEu* analyser) {
    // A smoke run reads the first 2 KB or so.
    const std::string alice = bench::smokeText(alice_text(), 2048);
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
}

int main(int argc, char** argv) {
    // --only alice | run-on | the name of a long text
    const char* only = argc > 2 && strcmp(argv[1], "--only") == 0 ? argv[2] : nullptr;
    const bool growth = argc > 1 && strcmp(argv[1], "--growth") == 0;
    if (!only || strcmp(only, "alice") == 0 || strcmp(only, "run-on") == 0) {
        Analyser english(false);
        if (!growth && (!only || strcmp(only, "alice") == 0)) alice(english.analyser);
        if (!only || strcmp(only, "run-on") == 0) run_on(english.analyser);
        if (only) return 0;
    }
    const size_t kilobytes = only && argc > 3 ? strtoul(argv[3], nullptr, 10) : 0;
    long_runs(only, kilobytes);
    return 0;
}
