#include <gtest/gtest.h>

#include "FrontEndFixtures.h"
#include "Synthesis.h"
#include "Utf8Text.h"

namespace eurofront {
namespace {

void no_entries(eu_lexicon*) {}

// flite's letter-to-sound of the grapheme languages reads a letter's bytes
// by its first one: a cut or false sequence must never reach it.
TEST(Utf8Input, FalseSequencesReachFliteAsQuestionMarks) {
    test::TestVoice voice(new_grapheme_voice("test", no_entries));
    const struct {
        const char* text;
        const char* kept;
    } cases[] = {
        {"ist\xff\xff", "ist??"},
        {"sch\xc3", "sch?"},
        {"\xb6*", "?*"},
        {"a\xe2\x82", "a??"},
        {"\xc0\xaf x", "?? x"},
        {"\xed\xa0\x80", "???"},
        {"\xf4\x90\x80\x80", "????"},
        {"sch\xc3\xb6n \xe2\x82\xac \xf0\x9f\x98\x80", "sch\xc3\xb6n \xe2\x82\xac \xf0\x9f\x98\x80"},
    };
    for (const auto& c : cases) {
        cst_utterance* u = flite_synth_text(c.text, voice.get(), nullptr);
        ASSERT_NE(u, nullptr) << c.text;
        EXPECT_STREQ(utt_input_text(u), c.kept);
        delete_utterance(u);
    }
}

TEST(Utf8Input, FullWidthDigitsAndLettersAreFoldedToAscii) {
    const std::pair<std::string, std::string> cases[] = {
        {"\xef\xbc\x91\xef\xbc\x92", "12"},
        {"\xef\xbc\xa1\xef\xbd\x9a", "Az"},
        // Between digits a separator too, elsewhere it stays.
        {"\xef\xbc\x91\xef\xbc\x8c\xef\xbc\x95", "1,5"},
        {"1\xef\xbc\x9a" "30", "1:30"},
        {"a\xef\xbc\x8c b", "a\xef\xbc\x8c b"},
        {"1\xef\xbc\x8c", "1\xef\xbc\x8c"},
        // Not full-width forms, or cut off.
        {"\xef\xbc\x80 \xef\xbd\xa0 \xe2\x82\xac", "\xef\xbc\x80 \xef\xbd\xa0 \xe2\x82\xac"},
        {"\xef\xbc", "\xef\xbc"},
        {"", ""},
    };
    for (const auto& c : cases) {
        std::string text = c.first;
        fold_full_width(&text[0]);
        EXPECT_EQ(c.second, text.c_str()) << c.first;
    }
}

}  // namespace
}  // namespace eurofront
