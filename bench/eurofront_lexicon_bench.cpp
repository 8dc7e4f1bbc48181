// Lexicon lookups per second of the European front end against Debian
// flite's lex_lookup in the same process, over every word of the American
// word list on cmulex.
//   scripts/configure build && cmake --build build --target eurofront_lexicon_bench
//   build/bench/eurofront_lexicon_bench
// Both look up every word with no part of speech; a word cmulex lacks goes
// to the same letter-to-sound rules in both, so the lookup of the listed
// words is shown apart as well. Target: at least 0.8 of Debian's rate.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "BenchTiming.h"
#include "FliteLanguages.h"
#include "Lexicon.h"

int main() {
    std::ifstream in("/usr/share/dict/american-english");
    std::vector<std::string> words;
    for (std::string w; std::getline(in, w);) words.push_back(w);
    // A smoke run looks up 2,000 words from all over the list, in one round.
    if (bench::smoke() && words.size() > 2000) {
        const size_t step = words.size() / 2000;
        for (size_t i = 0; i < 2000; ++i) words[i] = words[i * step];
        words.resize(2000);
    }
    cst_lexicon* cmulex = cmu_lex_init();
    eu_lexicon ours{};
    ours.flite = *cmulex;
    std::vector<std::string> listed;
    for (const std::string& w : words)
        if (::in_lex(cmulex, w.c_str(), nullptr, nullptr)) listed.push_back(w);

    // Lookups per second of each lookup over a word set; the lookups take
    // turns round by round, the best round of each counts, so both see the
    // same machine.
    auto debian = [&](const char* w) { return ::lex_lookup(cmulex, w, nullptr, nullptr); };
    auto front = [&](const char* w) { return eurofront::lex_lookup(&ours, w, nullptr, 0, nullptr); };
    auto dictionaries = [&](const char* w) { return lex_lookup_dictionaries(&ours, w, nullptr, 0); };
    double all_debian = 0, all_ours = 0, listed_debian = 0, listed_ours = 0, listed_dictionaries = 0;
    for (int round = 0; round < bench::smokeOr(7, 1); ++round) {
        auto rate = [](const std::vector<std::string>& set, auto lookup, double& best) {
            double ns = bestNsPerRun(
                1,
                [&] {
                    for (const std::string& w : set) delete_val(lookup(w.c_str()));
                },
                1);
            best = std::max(best, set.size() / (ns / 1e9));
        };
        rate(words, debian, all_debian);
        rate(words, front, all_ours);
        rate(listed, debian, listed_debian);
        rate(listed, front, listed_ours);
        rate(listed, dictionaries, listed_dictionaries);
    }
    printf("every word (%zu, letter-to-sound for unlisted ones):\n", words.size());
    printf("  debian lex_lookup       %12.0f lookups/s\n", all_debian);
    printf("  front end lex_lookup    %12.0f lookups/s  (%.2fx)\n", all_ours, all_ours / all_debian);
    printf("listed words (%zu):\n", listed.size());
    printf("  debian lex_lookup       %12.0f lookups/s\n", listed_debian);
    printf("  front end lex_lookup    %12.0f lookups/s  (%.2fx)\n", listed_ours, listed_ours / listed_debian);
    printf("  lex_lookup_dictionaries %12.0f lookups/s  (%.2fx)\n", listed_dictionaries,
           listed_dictionaries / listed_debian);
    return 0;
}
