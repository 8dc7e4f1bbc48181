// Sentences per second of the European analyser (TextAnalyze to labels,
// US English) on flite's alice, against Debian's t2p on the same text.
//   scripts/configure build && cmake --build build --target eurofront_sentence_bench
//   build/bench/eurofront_sentence_bench
// The analyser takes the text a sentence per call, as the engine gives it.
// t2p takes the whole text in one run (one process, one utterance), with
// its process start included; its rate is the analyser's sentence count
// over its time. The analyser gets the US English pack's voice directly, so
// no pack folder is needed. Target: at least 0.7 of t2p's rate.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "BenchTiming.h"
#include "CLangAnalEu.h"
#include "PackVoices.h"

int main() {
    std::ifstream in("/usr/share/doc/flite/examples/alice");
    std::stringstream text;
    text << in.rdbuf();
    const std::string alice = text.str();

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
    for (int round = 0; round < 7; ++round) {
        ns = std::min(ns, bestNsPerRun(1, analyse, 1));
        t2p_ns = std::min(t2p_ns, bestNsPerRun(1, t2p, 1));
    }
    delete_pack_voice(analyser->voice);
    analyser->voice = nullptr;
    DestroyLangEnglish(analyser);

    double ours = sentences / (ns / 1e9);
    double theirs = sentences / (t2p_ns / 1e9);
    printf("alice: %ld sentences, %ld labels\n", sentences, labels);
    printf("  analyser %8.1f sentences/s (%.3f s)\n", ours, ns / 1e9);
    printf("  t2p      %8.1f sentences/s (%.3f s, one run over the whole text)\n", theirs, t2p_ns / 1e9);
    printf("  ratio    %.2fx\n", ours / theirs);
    return 0;
}
