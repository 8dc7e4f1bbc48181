// The command-line driver of the packs' g2p tools: lines of standard input
// to tab-separated results on standard output.
#include <getopt.h>
#include <stdio.h>
#include <string.h>

#include "eurofront.h"

namespace {

// Longest line read at once; a longer one is read in such pieces.
constexpr int kLineSize = 18432;
// Longest -O text. flite's tokenizer, which cuts it, writes past its buffer
// after a run of 307 closing braces; a shorter text holds no such run.
constexpr size_t kMaxOptionBytes = 256;

// The -O option pairs, ended by none.
struct Pairs {
    char*** list;
    int count;
};

// Adds the pair of an -O text; false for a text longer than
// kMaxOptionBytes.
bool add_pair(Pairs& pairs, const char* text) {
    if (strlen(text) > kMaxOptionBytes) return false;
    // "name:value", with or without braces around the pair.
    cst_tokenstream* ts = ts_open_string(text, ":", "", "{", "}");
    char** pair = cst_alloc(char*, 2);
    pair[0] = cst_strdup(ts_get(ts));
    pair[1] = cst_strdup(ts_get(ts));
    ts_close(ts);
    pairs.list = cst_realloc(pairs.list, char**, pairs.count + 2);
    pairs.list[pairs.count++] = pair;
    pairs.list[pairs.count] = nullptr;
    return true;
}

void free_pairs(Pairs& pairs) {
    for (int i = 0; i < pairs.count; ++i) {
        cst_free(pairs.list[i][0]);
        cst_free(pairs.list[i][1]);
        cst_free(pairs.list[i]);
    }
    cst_free(pairs.list);
}

// Reads the next text of standard input into line (kLineSize bytes): up to
// and with a line break, up to a NUL byte, which it drops (a NUL separates
// two texts, as it does for the engine), or kLineSize - 1 bytes. false at
// the end of the input.
bool read_text(char* line) {
    int n = 0;
    int c = EOF;
    while (n < kLineSize - 1 && (c = getc(stdin)) != EOF && c != '\0') {
        line[n++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    line[n] = '\0';
    return n > 0 || c == '\0';
}

}  // namespace

extern "C" int app(int argc, char** argv, const char* version, eu_create_voice create,
                   eu_destroy_voice destroy) {
    enum { kMultiPronunciation = 1000, kVersion };
    static const option kOptions[] = {
        {"wb", no_argument, nullptr, EU_G2P_WORD_MARK},  {"sb", no_argument, nullptr, EU_G2P_SYLLABLE_MARK},
        {"pb", no_argument, nullptr, EU_G2P_PHONE_MARK}, {"sm", no_argument, nullptr, EU_G2P_STRESS_MARK},
        {"norm", no_argument, nullptr, EU_G2P_WORDS},    {"debug", no_argument, nullptr, EU_G2P_DEBUG},
        {"tts", no_argument, nullptr, EU_G2P_LABELS},    {"mp", no_argument, nullptr, kMultiPronunciation},
        {"version", no_argument, nullptr, kVersion},     {nullptr, 0, nullptr, 0},
    };
    int flags = 0;
    int multi_pronunciation = 0;
    Pairs pairs{cst_alloc(char**, 1), 0};
    pairs.list[0] = nullptr;
    optind = 0;  // a fresh scan on every call
    for (int c; (c = getopt_long_only(argc, argv, "O:", kOptions, nullptr)) != -1;) {
        if (c == 'O') {
            if (!add_pair(pairs, optarg)) {
                fprintf(stderr, "-O %.32s...: longer than %zu bytes\n", optarg, kMaxOptionBytes);
                free_pairs(pairs);
                return -2;
            }
        } else if (c == kMultiPronunciation) {
            multi_pronunciation = 1;
        } else if (c == kVersion) {
            fprintf(stderr, "Module version: %s\n", version);
            free_pairs(pairs);
            return 0;
        } else if (c == '?' || c == ':') {
            free_pairs(pairs);
            return -2;
        } else {
            flags |= c;
        }
    }
    cst_voice* voice = create(multi_pronunciation, pairs.list);
    if (!voice) {
        free_pairs(pairs);
        return 1;
    }
    char* line = cst_alloc(char, kLineSize);
    while (read_text(line)) {
        char** results = nullptr;
        int count = 0;
        g2p(voice, line, &results, &count, flags);
        for (int i = 0; i < count; ++i) {
            if (i) fputc('\t', stdout);
            fputs(results[i], stdout);
        }
        free_g2p_results(results);
        fputc('\n', stdout);
    }
    cst_free(line);
    destroy(voice);
    free_pairs(pairs);
    return 0;
}
