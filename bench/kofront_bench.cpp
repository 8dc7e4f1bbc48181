// The Korean front end's whole pipeline, one TextAnalyze call a sentence,
// against espeak-ng turning the same text into phonemes (-v ko -q -x), in
// the same run: sentences per second and the 99th percentile of a
// sentence's time. The text is the Korean FAQ of debian-faq-ko.
//   bench/kofront_bench [rounds]
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? atoi(argv[1]) : 3;
    quorvex::test::TempDir dir;
    const std::string text = koreanFaq(dir);
    if (text.empty()) return 1;
    const std::string utf8 = dir.write(
        "faq.txt",
        quorvex::test::runCommand({"iconv", "-f", "EUC-KR", "-t", "UTF-8", dir.path() + "/faq.euc"}).output);
    const std::string model = dir.write("model.ini", "CI\t1\n");
    const std::string config = dir.write("config.ini", "");

    Figures ours, theirs;
    ours.seconds = theirs.seconds = 1e9;
    for (int r = 0; r < rounds; ++r) {
        const Figures f = frontEnd(text, model, config);
        if (f.seconds < ours.seconds) ours = f;
        // espeak-ng over the same text in one process.
        const double start = nowSeconds();
        const auto run = quorvex::test::runCommand({"espeak-ng", "-v", "ko", "-q", "-x", "-f", utf8});
        const double seconds = nowSeconds() - start;
        if (run.exitCode != 0) return 1;
        theirs.seconds = std::min(theirs.seconds, seconds);
    }
    // espeak-ng's time per sentence, each its own run (start-up included).
    std::vector<double> each;
    size_t at = 0;
    const std::string plain = readFile(utf8);
    for (int k = 0; k < 100 && at < plain.size(); ++k) {
        const size_t end = std::min(plain.find(". ", at + 1), plain.size());
        const std::string sentence = plain.substr(at, end - at + 1);
        at = end + 2;
        const double start = nowSeconds();
        quorvex::test::runCommand({"espeak-ng", "-v", "ko", "-q", "-x"}, sentence);
        each.push_back(nowSeconds() - start);
    }
    std::sort(each.begin(), each.end());
    theirs.p99Ms = each[each.size() * 99 / 100] * 1e3;
    printf("text: %zu bytes of the Korean FAQ, %zu sentences as the front end splits them\n", text.size(),
           ours.sentences);
    printf("libkoreanfront  %9.0f sentences/s  p99 %.3f ms a sentence\n", ours.sentences / ours.seconds,
           ours.p99Ms);
    printf(
        "espeak-ng -x    %9.0f sentences/s  (the same text in one run; p99 %.1f ms a sentence run alone)\n",
        ours.sentences / theirs.seconds, theirs.p99Ms);
    printf("ratio %.2f\n", theirs.seconds / ours.seconds);
    return 0;
}
