#include "SentenceSplitter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace eurofront {
namespace {

std::vector<std::string> sentences(std::string text) {
    std::vector<std::string> out;
    text.push_back('\0');
    char* next = text.data();
    while (next && out.size() < 20) {
        char* start = next;
        next = split_sentence(start);
        out.push_back(start);
    }
    return out;
}

TEST(SentenceSplitter, EndsSentencesAtMarksAndParagraphs) {
    using S = std::vector<std::string>;
    const struct {
        const char* text;
        S sentences;
    } cases[] = {
        {"Hello. world", {"Hello. world"}},
        {"Hello. World", {"Hello.", "World"}},
        {"Wait! Now? Yes", {"Wait!", "Now?", "Yes"}},
        {"He said \"Hi.\" Then", {"He said \"Hi.\"", "Then"}},
        {"He said \"Hi.\" then", {"He said \"Hi.\" then"}},
        {"Hi.\"\tThen", {"Hi.\"", "Then"}},
        {"a\r\nb", {"a", "b"}},
        {"a\n\rb", {"a", "b"}},
        {"a\nb", {"a\nb"}},
        {"Hello\n", {"Hello\n"}},
        {"Hello.\n", {"Hello.\n"}},
        {"Hello. 2 cats", {"Hello.", "2 cats"}},
        {"e.g. this", {"e.g. this"}},
        {"Hi.  Two", {"Hi.", " Two"}},
        {"", {""}},
        {"x", {"x"}},
        {"?\" A", {"?\"", "A"}},
    };
    for (const auto& c : cases) EXPECT_EQ(sentences(c.text), c.sentences) << c.text;
}

}  // namespace
}  // namespace eurofront
