// The Korean front end's whole pipeline, one TextAnalyze call a sentence,
// against espeak-ng turning the same text into phonemes (-v ko -q -x), in
// the same run: sentences per second and the 99th percentile of a
// sentence's time. Two texts: the Korean FAQ of debian-faq-ko, and
// sentences heavy in numbers, telephone numbers, times and English words,
// read with the build's phrase-break and transliteration models.
//   bench/kofront_bench [rounds]
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "BenchSmoke.h"
#include "KoreanFaq.h"
#include "LangAnalKor.h"
#include "ProcessRunner.h"
#include "TempDir.h"
#include "TestPaths.h"

namespace {

double nowSeconds() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Figures {
    size_t sentences = 0;
    double seconds = 0, p99Ms = 0;
};

Figures frontEnd(const std::string& text, const std::string& model, const std::string& config) {
    CLangAnalKor* object = static_cast<CLangAnalKor*>(CreateLangKorean());
    std::string m = model, c = config;
    object->InitialLoad(&m[0], &c[0]);
    std::vector<double> times;
    const double start = nowSeconds();
    do {
        const double before = nowSeconds();
        object->TextAnalyze(text.c_str());
        times.push_back(nowSeconds() - before);
    } while (!object->inputDone);
    Figures f;
    f.seconds = nowSeconds() - start;
    f.sentences = times.size();
    std::sort(times.begin(), times.end());
    f.p99Ms = times[times.size() * 99 / 100] * 1e3;
    DestroyLangKorean(object);
    return f;
}

// Sentences full of what the normaliser reads: numbers, counters,
// telephone numbers, times, units and Latin words.
std::string numbersAndWords(const quorvex::test::TempDir& dir) {
    const char* words[] = {"computer", "Monster", "TV",    "news",   "internet", "UNESCO",
                           "kg",       "Xyzzy",   "apple", "server", "KTX",      "coffee"};
    std::string text;
    unsigned seed = 66;
    auto next = [&seed](unsigned n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    for (int i = 0; i < bench::smokeOr(2000, 20); ++i) {
        char sentence[512];
        snprintf(sentence, sizeof sentence,
                 "%u개의 %s를 %u:%02u에 %u,%03u원으로 사고 010%04u%04u로 %s에게 %u.%u%% 알렸다. ", next(30),
                 words[next(12)], next(24), next(60), next(1000), next(1000), next(10000), next(10000),
                 words[next(12)], next(100), next(10));
        text += sentence;
    }
    const std::string utf8 = dir.write("numbers.txt", text);
    return quorvex::test::runCommand({"iconv", "-f", "UTF-8", "-t", "EUC-KR", utf8}).output;
}

struct Comparison {
    Figures ours, theirs;
};

Comparison compare(const quorvex::test::TempDir& dir, const std::string& text, const std::string& model,
                   const std::string& config, int rounds) {
    const std::string utf8 = dir.write(
        "text.txt", quorvex::test::runCommand({"iconv", "-f", "EUC-KR", "-t", "UTF-8"}, text).output);
    Comparison c;
    c.ours.seconds = c.theirs.seconds = 1e9;
    for (int r = 0; r < rounds; ++r) {
        const Figures f = frontEnd(text, model, config);
        if (f.seconds < c.ours.seconds) c.ours = f;
        const double start = nowSeconds();
        const auto run = quorvex::test::runCommand({"espeak-ng", "-v", "ko", "-q", "-x", "-f", utf8});
        if (run.exitCode != 0) exit(1);
        c.theirs.seconds = std::min(c.theirs.seconds, nowSeconds() - start);
    }
    return c;
}

void report(const char* name, const std::string& text, const Comparison& c) {
    printf("%s: %zu bytes, %zu sentences as the front end splits them\n", name, text.size(),
           c.ours.sentences);
    printf("  libkoreanfront  %9.0f sentences/s  p99 %.3f ms a sentence\n", c.ours.sentences / c.ours.seconds,
           c.ours.p99Ms);
    printf("  espeak-ng -x    %9.0f sentences/s  (the same text in one run)\n",
           c.ours.sentences / c.theirs.seconds);
    printf("  ratio %.2f\n", c.theirs.seconds / c.ours.seconds);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? atoi(argv[1]) : 3;
    quorvex::test::TempDir dir;
    const std::string text = koreanFaq(dir);
    if (text.empty()) return 1;
    const std::string utf8 = dir.write(
        "faq.txt",
        quorvex::test::runCommand({"iconv", "-f", "EUC-KR", "-t", "UTF-8", dir.path() + "/faq.euc"}).output);
    const std::string model =
        dir.write("model.ini", "CI\t1\nPB\t" KOFRONT_GENERATED "/phrase_break.crf\nMA\t" KOFRONT_GENERATED
                               "/transliteration.ma\n");
    const std::string config = quorvex::test::sourcePath("tts/korean/data/config.ini");
    const Comparison faq = compare(dir, text, model, config, rounds);
    report("the Korean FAQ", text, faq);
    const std::string numbers = numbersAndWords(dir);
    report("numbers and English words", numbers, compare(dir, numbers, model, config, rounds));
    // espeak-ng's time per sentence, each its own run (start-up included).
    std::vector<double> each;
    size_t at = 0;
    const std::string plain = readFile(utf8);
    for (int k = 0; k < bench::smokeOr(100, 3) && at < plain.size(); ++k) {
        const size_t end = std::min(plain.find(". ", at + 1), plain.size());
        const std::string sentence = plain.substr(at, end - at + 1);
        at = end + 2;
        const double start = nowSeconds();
        quorvex::test::runCommand({"espeak-ng", "-v", "ko", "-q", "-x"}, sentence);
        each.push_back(nowSeconds() - start);
    }
    std::sort(each.begin(), each.end());
    printf("espeak-ng, one FAQ sentence a run (start-up included): p99 %.1f ms\n",
           each[each.size() * 99 / 100] * 1e3);
    return 0;
}
