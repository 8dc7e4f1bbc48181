#include "ContextLabel.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "FrontEndFixtures.h"
#include "Synthesis.h"

namespace eurofront {
namespace {

using test::TestVoice;

struct Labelled {
    TestVoice voice;
    cst_utterance* u = nullptr;
    explicit Labelled(const char* text) : u(flite_synth_text(text, voice.get(), nullptr)) {
        EXPECT_NE(u, nullptr);
    }
    ~Labelled() { delete_utterance(u); }
    std::vector<std::string> labels(bool english, char type = 'A') const {
        std::vector<std::string> out;
        for (cst_item* s = relation_head(utt_relation(u, "Segment")); s; s = item_next(s)) {
            char buffer[256];
            write_context_label(s, buffer, sizeof buffer, type, english);
            out.push_back(buffer);
        }
        return out;
    }
};

// A template as a pattern: numbers, names without '/', the type letter.
std::regex pattern_of(const std::string& format) {
    std::string out;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%') {
            char c = format[++i];
            out += c == 'd' ? "-?[0-9]+" : c == 's' ? "[^/]*" : "[AB]";
        } else if (strchr("^$.|?*+()[]{}\\", format[i])) {
            out += std::string("\\") + format[i];
        } else {
            out += format[i];
        }
    }
    return std::regex(out);
}

const char* const kEnglishPause =
    "%s^%s-%s+%s=%s/A:%d_%d/B:x-x@x-x&x-x|x/C:%d+%d/D:%s_%d/E:x+x@x+x&x+x#x+x/F:%s_%d/H:x=x@%d=%d|%s/J:%d-%d/"
    "T:utt%c";
const char* const kEnglishSegment =
    "%s^%s-%s+%s=%s/A:%d_%d/B:%d-%d@%d-%d&%d-%d|%s/C:%d+%d/D:%s_%d/E:%s+%d@%d+%d&%d+%d#%d+%d/F:%s_%d/"
    "H:%d=%d@%d=%d|%s/"
    "J:%d-%d/T:utt%c";
const char* const kFullPause =
    "%s^%s-%s+%s=%s@x_x/A:%d_%d_%d/B:x-x-x@x-x&x-x#x-x$x-x!x-x;x-x|x/C:%d+%d+%d/D:%s_%d/E:x+x@x+x&x+x#x+x/"
    "F:%s_%d/"
    "G:%d_%d/H:x=x@x=x|%s/I:%d=%d/J:%d+%d-%d";
const char* const kFullSegment =
    "%s^%s-%s+%s=%s@%d_%d/A:%d_%d_%d/B:%d-%d-%d@%d-%d&%d-%d#%d-%d$%d-%d!%d-%d;%d-%d|%s/C:%d+%d+%d/D:%s_%d/"
    "E:%s+%d@%d+%d&%d+%d#%d+%d/F:%s_%d/G:%d_%d/H:%d=%d@%d=%d|%s/I:%d=%d/J:%d+%d-%d";

TEST(ContextLabelTemplates, EveryLabelMatchesItsTemplate) {
    Labelled l("Hello world, this is a test. Is it?");
    std::regex english_pause = pattern_of(kEnglishPause), english_segment = pattern_of(kEnglishSegment);
    std::regex full_pause = pattern_of(kFullPause), full_segment = pattern_of(kFullSegment);
    for (const std::string& label : l.labels(true)) {
        bool pause = label.find("-pau+") != std::string::npos;
        EXPECT_TRUE(std::regex_match(label, pause ? english_pause : english_segment)) << label;
    }
    for (const std::string& label : l.labels(false)) {
        bool pause = label.find("-pau+") != std::string::npos;
        EXPECT_TRUE(std::regex_match(label, pause ? full_pause : full_segment)) << label;
    }
}

TEST(ContextLabelTemplates, PausesTakeTheirTotalsFromANeighbour) {
    Labelled l("Hello world.");
    std::vector<std::string> english = l.labels(true);
    ASSERT_EQ(english.size(), 10u);
    EXPECT_EQ(english.front(),
              "x^x-pau+hh=ah/A:0_0/B:x-x@x-x&x-x|x/C:0+0/D:0_0/E:x+x@x+x&x+x#x+x/F:content_2/H:x=x@1=1|0/"
              "J:2-1/T:uttA");
    EXPECT_EQ(english.back().substr(0, 16), "l^d-pau+x=x/A:1_");
    // A pause is in no syllable: its end tone is flite's "0".
    EXPECT_EQ(english.back().substr(english.back().size() - 18), "1=1|0/J:2-1/T:uttA");
    std::vector<std::string> full = l.labels(false);
    EXPECT_EQ(full.front().substr(full.front().size() - 14), "/I:3=2/J:3+2-1");
    EXPECT_EQ(full.back().substr(full.back().size() - 14), "/I:0=0/J:3+2-1");
}

TEST(ContextLabelNames, EnglishReducedVowelsBecomeAh) {
    Labelled l("Hello.");
    // hh ax l ow: the ax of "hello" in its own label and its neighbours'.
    std::vector<std::string> english = l.labels(true);
    EXPECT_EQ(english[1].substr(0, 13), "x^pau-hh+ah=l");
    EXPECT_EQ(english[2].substr(0, 13), "pau^hh-ah+l=o");
    EXPECT_NE(english[2].find("|ah/C:"), std::string::npos) << english[2];
    std::vector<std::string> full = l.labels(false);
    EXPECT_EQ(full[2].substr(0, 13), "pau^hh-ax+l=o");
    EXPECT_NE(full[2].find("|ax/C:"), std::string::npos) << full[2];

    const struct {
        const char* phone;
        const char* changed;
    } vowels[] = {{"el", "ah"}, {"em", "ah"},   {"en", "ah"}, {"ax", "ah"},
                  {"ah", "ah"}, {"axr", "axr"}, {"e", "e"}};
    for (const auto& v : vowels) EXPECT_STREQ(change_vowel(v.phone), v.changed);
}

TEST(ContextLabelNames, TheSentenceTypeEndsEnglishLabels) {
    Labelled l("Is it?");
    for (const std::string& label : l.labels(true, 'B')) EXPECT_EQ(label.substr(label.size() - 7), "/T:uttB");
}

// The labels of a text's utterance, deleted before the call returns.
std::vector<std::string> labels_of(const TestVoice& voice, const std::string& text, bool english) {
    cst_utterance* u = flite_synth_text(text.c_str(), voice.get(), nullptr);
    EXPECT_NE(u, nullptr) << text;
    std::vector<std::string> labels;
    for (cst_item* s = u ? relation_head(utt_relation(u, "Segment")) : nullptr; s; s = item_next(s)) {
        char buffer[256];
        write_context_label(s, buffer, sizeof buffer, 'A', english);
        labels.push_back(buffer);
    }
    delete_utterance(u);
    return labels;
}

TEST(ContextLabelValues, ALabelReadsTheValuesOfItsOwnUtterance) {
    // Utterances of more items than the writer keeps from one utterance to
    // the next, and short ones that begin alike; each made when the one
    // before is gone, so that its items lie where those of the one before
    // lay. The reference: each on a thread that has written no label.
    std::string big;
    for (int i = 0; i < 80; ++i) big += "the quick brown fox, ";
    const std::string texts[] = {"Hello world.",       "Hello there world.", big + "jumped.", "Hello, world.",
                                 "Hello world again.", big + "ran away.",    "Hello."};
    TestVoice voice;
    for (bool english : {true, false}) {
        for (const std::string& text : texts) {
            std::vector<std::string> alone;
            std::thread([&] { alone = labels_of(voice, text, english); }).join();
            EXPECT_EQ(labels_of(voice, text, english), alone) << text.substr(0, 20);
        }
    }
}

// A class name the word owns, longer than a label.
const cst_val* long_class(const cst_item* word) {
    item_set_string(word, "long_class", std::string(300, 'c').c_str());
    return item_feat(word, "long_class");
}

TEST(ContextLabelSize, ALabelKeeps255Characters) {
    TestVoice voice;
    ff_register_gpos(voice.get()->ffunctions, long_class, 0);
    cst_utterance* u = flite_synth_text("Hello.", voice.get(), nullptr);
    ASSERT_NE(u, nullptr);
    char buffer[256];
    cst_item* hh = item_next(relation_head(utt_relation(u, "Segment")));
    int full = write_context_label(hh, buffer, sizeof buffer, 'A', false);
    EXPECT_GT(full, 300);
    EXPECT_EQ(strlen(buffer), 255u);
    char line[kLabelLineSize];
    write_label_line(hh, line, sizeof line);
    EXPECT_EQ(strlen(line), 299u);
    delete_utterance(u);
}

}  // namespace
}  // namespace eurofront
