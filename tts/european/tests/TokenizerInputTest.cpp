#include "TokenizerInput.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <sstream>
#include <string>

#include "ProcessRunner.h"
#include "eurofront.h"

namespace eurofront {
namespace {

// US English's sets.
const TokenizerSets kSets{" \t\n\r", "", "\"'`({[", "\"'`.,:;!?(){}[]"};

std::string bounded(const std::string& text, const TokenizerSets& sets = kSets) {
    char* out = bounded_tokenizer_input(text.c_str(), sets);
    std::string result = out;
    cst_free(out);
    return result;
}

std::string run(char c, size_t n) {
    return std::string(n, c);
}

std::string times(const std::string& text, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += text;
    return out;
}

TEST(TokenizerInput, BoundsRunsAndTokensAndKeepsWhatIsRead) {
    const size_t punctuation = kMaxPunctuationRun, white = kMaxWhitespaceRun;
    const std::string token(kMaxTokenBytes, 'a');
    const struct {
        std::string text;
        std::string expected;
    } cases[] = {
        {"Chapter one.", "Chapter one."},
        {"Chapter one" + run('.', 400), "Chapter one" + run('.', punctuation)},
        {run('[', 400) + "word" + run(']', 400), run('[', punctuation) + "word" + run(']', punctuation)},
        {"word" + run('.', 10) + run('!', 20), "word" + run('.', 10) + run('!', punctuation - 10)},
        // Letters between punctuation begin a new run.
        {run(',', 20) + "a" + run('.', 20), run(',', punctuation) + "a" + run('.', punctuation)},
        {"a" + run(' ', 100) + "b", "a" + run(' ', white) + "b"},
        {"a" + run('\n', 10) + run(' ', 20) + "b", "a" + run('\n', 10) + run(' ', white - 10) + "b"},
        // A long token is divided, a character never.
        {token + "b", token + " b"},
        {token.substr(1) + "\xC3\xA9"
                           "b",
         token.substr(1) + " \xC3\xA9"
                           "b"},
        {token + token + "12", token + " " + token + " 12"},
        // Pieces of three- and four-byte characters hold 63 and 64 bytes;
        // a long token of them needs more blanks than one per 64 bytes.
        {times("\xE4\xB8\xAD", 21 * 160),
         times(times("\xE4\xB8\xAD", 21) + " ", 159) + times("\xE4\xB8\xAD", 21)},
        {times("\xF0\x9D\x84\x9E", 16 * 10),
         times(times("\xF0\x9D\x84\x9E", 16) + " ", 9) + times("\xF0\x9D\x84\x9E", 16)},
        // Other characters are kept as they are.
        {"10% of $5 #1 & 3/4 a-b", "10% of $5 #1 & 3/4 a-b"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(bounded(c.text), c.expected) << c.text;
}

TEST(TokenizerInput, ReadsTheVoicesOwnSets) {
    // Brackets are tokens of their own in the letter-based languages; '-'
    // is punctuation of a voice that says so, and a tab white space.
    const TokenizerSets other{"\t", "()", "", "-"};
    EXPECT_EQ(
        bounded(run('(', 40) + "x" + run('\t', 40) + run('-', 40), other),
        run('(', kMaxPunctuationRun) + "x" + run('\t', kMaxWhitespaceRun) + run('-', kMaxPunctuationRun));
    // Without a blank among its white space, a token is divided by the
    // first of them.
    EXPECT_EQ(bounded(run('z', kMaxTokenBytes + 1), other), run('z', kMaxTokenBytes) + "\tz");
}

// Where Debian's flite tokenizer writes past its buffers, over generated runs
// under valgrind (the probe links flite alone and tokenizes each run in a
// worker process, which valgrind ends at the first invalid write): every
// bound stays at most a quarter of the shortest such run. On the flite of
// Debian 12 a token that ends in 307 characters of the post-punctuation set
// writes past the block of the tokenizer's post-punctuation (306 are safe),
// with any word before them; runs before a word, of white space and long
// tokens write nowhere they should not up to the longest tried.
TEST(TokenizerInput, TheBoundsStayWellBelowWhereFlitesTokenizerWritesPastItsBuffers) {
    const int longest = 400;
    for (const char* voice : {"english", "grapheme"}) {
        const quorvex::test::CommandResult probe = quorvex::test::runCommand(
            {"valgrind", "-q", "--error-exitcode=99", "--exit-on-first-error=yes", "--log-file=/dev/null",
             FLITE_TOKENIZER_PROBE, voice, std::to_string(longest)});
        ASSERT_EQ(probe.exitCode, 0) << voice;
        std::istringstream lines(probe.output);
        int families = 0;
        int fatal = 0;
        std::string family;
        int code = 0, run = 0;
        while (lines >> family >> code >> run) {
            ++families;
            if (run == 0) continue;
            fatal = fatal == 0 ? run : std::min(fatal, run);
            const bool white = code == ' ' || code == '\t' || code == '\n' || code == '\r';
            const size_t bound = family == "token" ? kMaxTokenBytes
                                 : white           ? kMaxWhitespaceRun
                                                   : kMaxPunctuationRun;
            EXPECT_LE(bound * 4, static_cast<size_t>(run)) << voice << " " << family << " " << code;
        }
        EXPECT_GT(families, 20) << probe.output;
        std::cout << voice << ": the shortest run that writes past a buffer is " << fatal
                  << " (0: none up to " << longest << ")\n";
    }
}

}  // namespace
}  // namespace eurofront
