#include <gtest/gtest.h>

#include "FrontEndFixtures.h"
#include "Synthesis.h"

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

}  // namespace
}  // namespace eurofront
