// The framework's command lines, however the stream is cut into reads.
#include "CommandLineReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qox {
namespace {

// The lines and drops of a stream fed in pieces of the given size.
std::vector<std::string> linesOf(const std::string& stream, size_t piece, size_t maxLine) {
    CommandLineReader reader(maxLine);
    std::vector<std::string> seen;
    for (size_t at = 0; at < stream.size(); at += piece)
        reader.feed(
            stream.data() + at, std::min(piece, stream.size() - at),
            [&](const std::string& line) { seen.push_back(line); },
            [&](size_t length) { seen.push_back("dropped " + std::to_string(length)); });
    return seen;
}

TEST(CommandLineReaderTest, LinesAndDropsWhateverThePieces) {
    const struct {
        const char* stream;
        size_t maxLine;
        std::vector<std::string> expected;
    } cases[] = {
        {"a\nbc\n\nd", 8, {"a", "bc", ""}},  // "d" waits for its end
        {"12345678\n123456789\nok\n", 8, {"12345678", "dropped 9", "ok"}},
        {"toolongtoolong\n\n", 4, {"dropped 14", ""}},
        {"\n\n", 0, {"", ""}},
    };
    for (const auto& c : cases) {
        const std::string stream = c.stream;
        for (size_t piece = 1; piece <= stream.size(); ++piece) {
            SCOPED_TRACE(stream + " in pieces of " + std::to_string(piece));
            EXPECT_EQ(c.expected, linesOf(stream, piece, c.maxLine));
        }
    }
}

TEST(CommandLineReaderTest, AnExcerptIsShortAndPrintable) {
    EXPECT_EQ("{\"cmd\": 1}", CommandLineReader::excerpt("{\"cmd\": 1}"));
    EXPECT_EQ("a?b?", CommandLineReader::excerpt("a\x1b"
                                                 "b\r"));
    EXPECT_EQ("xxxx... (10 bytes)", CommandLineReader::excerpt(std::string(10, 'x'), 4));
}

}  // namespace
}  // namespace qox
