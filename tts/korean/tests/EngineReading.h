#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KoreanTestPaths.h"
#include "ProcessRunner.h"

namespace kofront_test {

// What the front end says, as the engine receives it: the text goes through
// tts_engine with the build's models, and the phone names of each
// sentence's label lines are written back as Hangul. Eojeols are separated
// by a blank, a pause by " | ". A syllable is rebuilt from the units as the
// labels give them (ㅒ and ㅖ share a unit and read ㅖ, ㅙ and ㅞ read ㅞ).
class EngineReading {
public:
    // The readings of the sentences of UTF-8 text, in order.
    static std::vector<std::string> of(const std::string& utf8) {
        const auto run = quorvex::test::runCommand({KOFRONT_ENGINE, "--model", KOFRONT_GENERATED "/model.ini",
                                                    "--config", KOFRONT_SOURCE "/data/config.ini"},
                                                   utf8);
        EXPECT_EQ(0, run.exitCode);
        return fromLabels(run.output);
    }

    // The reading of each text by itself, one engine run for all of them:
    // the texts go as paragraphs, each of which must be one sentence.
    static std::vector<std::string> each(const std::vector<std::string>& texts) {
        std::string joined;
        for (const std::string& t : texts) joined += t + "\n\n";
        std::vector<std::string> readings = of(joined);
        EXPECT_EQ(texts.size(), readings.size()) << "a text made no sentence, or several";
        readings.resize(texts.size());
        return readings;
    }

    // The readings of tts_engine's output in label mode 1.
    static std::vector<std::string> fromLabels(const std::string& output) {
        std::vector<std::string> readings;
        std::vector<std::string> names;
        bool inSentence = false;
        auto close = [&] {
            if (!inSentence) return;
            // The first and the last line are the silences around the phones.
            if (names.size() >= 2) names = std::vector<std::string>(names.begin() + 1, names.end() - 1);
            readings.push_back(reading(names));
            names.clear();
        };
        size_t start = 0;
        for (size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
            const std::string line = output.substr(start, end - start);
            if (line.compare(0, 9, "sentence ") == 0) {
                close();
                inSentence = true;
                continue;
            }
            const size_t minus = line.find('-'), plus = line.find('+', minus);
            if (inSentence && minus != std::string::npos && plus != std::string::npos)
                names.push_back(line.substr(minus + 1, plus - minus - 1));
        }
        close();
        return readings;
    }

private:
    static std::string reading(const std::vector<std::string>& names) {
        std::string out;
        std::vector<std::string> word;
        auto put = [&out](const std::string& text) { out += (out.empty() ? "" : " ") + text; };
        for (const std::string& name : names) {
            if (name == "#s" || name == "#l") {
                if (!word.empty()) put(syllables(word));
                word.clear();
                put("|");
                continue;
            }
            const bool last = !name.empty() && name.back() == ':';
            word.push_back(last ? name.substr(0, name.size() - 1) : name);
            if (last) {
                put(syllables(word));
                word.clear();
            }
        }
        if (!word.empty()) put(syllables(word));
        return out;
    }

    // Jamo index of a unit: initial (0-18) for a consonant, medial (0-20)
    // for a vowel; -1 for neither.
    static int consonant(const std::string& unit) {
        static const char* const units[][3] = {
            {"k", "g", "kq"}, {"kk"}, {"n", "nn"}, {"t", "d", "tq"}, {"tt"},       {"l", "lx"}, {"m", "mx"},
            {"p", "b", "pq"}, {"pp"}, {"s"},       {"ss"},           {"nx"},       {"z", "zh"}, {"zz"},
            {"ch"},           {"kh"}, {"th"},      {"ph"},           {"hh", "hi"},
        };
        for (int i = 0; i < 19; ++i)
            for (const char* u : units[i])
                if (u != nullptr && unit == u) return i;
        return -1;
    }
    static int vowel(const std::string& unit) {
        static const char* const units[21] = {"aa", "eh", "ja", "",   "ax", "ey", "jx", "jh", "ow", "wa", "",
                                              "wh", "jo", "uw", "wx", "we", "ui", "ju", "ww", "wi", "iy"};
        for (int i = 0; i < 21; ++i)
            if (units[i][0] != 0 && unit == units[i]) return i;
        return -1;
    }
    // Units that only close a syllable.
    static bool finalOnly(const std::string& unit) {
        return unit == "kq" || unit == "nn" || unit == "tq" || unit == "lx" || unit == "mx" || unit == "pq" ||
               unit == "nx";
    }
    // A final's index (1-27) from the initial index of its consonant.
    static int finalOf(int initial) {
        static const int finals[19] = {1, 2, 4, 7, 0, 8, 16, 17, 0, 19, 20, 21, 22, 0, 23, 24, 25, 26, 27};
        return finals[initial];
    }

    // The units of one eojeol as Hangul syllables (UTF-8).
    static std::string syllables(const std::vector<std::string>& units) {
        struct Syllable {
            int initial, medial, final;
        };
        std::vector<Syllable> out;
        std::vector<std::string> pending;  // consonants since the last vowel
        for (const std::string& u : units) {
            const int v = vowel(u);
            if (v < 0) {
                pending.push_back(u);
                continue;
            }
            int initial = 11;  // ㅇ
            if (!pending.empty() && !finalOnly(pending.back())) {
                initial = consonant(pending.back());
                pending.pop_back();
            }
            if (!pending.empty() && !out.empty()) out.back().final = finalOf(consonant(pending.front()));
            out.push_back({initial, v, 0});
            pending.clear();
        }
        if (!pending.empty() && !out.empty()) out.back().final = finalOf(consonant(pending.front()));
        std::string text;
        for (const Syllable& s : out) {
            const unsigned code = 0xAC00 + (static_cast<unsigned>(s.initial) * 21 + s.medial) * 28 + s.final;
            text += static_cast<char>(0xE0 | (code >> 12));
            text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (code & 0x3F));
        }
        return text;
    }
};

}  // namespace kofront_test
