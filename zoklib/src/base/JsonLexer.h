#ifndef QUORVEX_BASE_JSONLEXER_H
#define QUORVEX_BASE_JSONLEXER_H

#include "NumberText.h"

#include <cstdio>
#include <istream>
#include <streambuf>
#include <string>

namespace quorvex {
namespace base {

class Variant;

// The tokens of JSON text, read straight from a stream buffer, for the
// readers that build trees from them. The classic blanks are skipped
// between tokens only: inside a literal, a number or a string's escape a
// blank is not part of the token, so "[1 2]", "- 1" and "t r u e" fail
// instead of reading as other values. String contents are taken raw.
class JsonLexer {
public:
    explicit JsonLexer(std::streambuf& buffer) : m_buffer(buffer) {}

    // Reads one value with `read(lexer)` when the stream's next non-blank
    // character starts one; otherwise nothing is taken and `read` is not
    // called. The stream gets eofbit when the input ran out and failbit when
    // `read` fails. Returns false when `read` ran and failed.
    template <typename Read>
    static bool readStream(std::istream& in, Read read) {
        std::streambuf* buffer = in.rdbuf();
        if (!in.good() || !buffer) return true;
        JsonLexer lexer(*buffer);
        const bool ok = !startsValue(lexer.peekNonBlank()) || read(lexer);
        if (lexer.m_atEnd) in.setstate(std::ios_base::eofbit);
        if (!ok) in.setstate(std::ios_base::failbit);
        return ok;
    }

    static bool startsValue(int c) {
        switch (c) {
            case '{':
            case '[':
            case '"':
            case 't':
            case 'f':
            case 'n':
            case '-':
                return true;
            default:
                return c >= '0' && c <= '9';
        }
    }

    // The next character without taking it, after blanks; EOF at the end.
    int peekNonBlank() {
        int c = m_buffer.sgetc();
        while (c != EOF && isCBlank(c)) c = m_buffer.snextc();
        if (c == EOF) m_atEnd = true;
        return c;
    }

    int takeNonBlank() {
        const int c = peekNonBlank();
        if (c != EOF) m_buffer.sbumpc();
        return c;
    }

    // Takes the character that peekNonBlank() has just shown.
    void skip() { m_buffer.sbumpc(); }

    // From its first letter on, with nothing between the letters.
    bool readLiteral(const char* word);
    // Appends the number text that starts at the next character; the
    // character that ends it stays in the stream.
    bool readNumber(std::string& text);
    // After the opening quote: appends the decoded contents.
    bool readString(std::string& out);

    // An Integer when the number text denotes an integer exactly, else a
    // Double; `result` is left as it is beyond the double range.
    static void numberToVariant(const std::string& text, Variant& result);

private:
    int peek() {
        const int c = m_buffer.sgetc();
        if (c == EOF) m_atEnd = true;
        return c;
    }

    int take() {
        const int c = m_buffer.sbumpc();
        if (c == EOF) m_atEnd = true;
        return c;
    }

    bool readHexUnit(uint32_t& unit);
    bool readUnicodeEscape(std::string& out);

    std::streambuf& m_buffer;
    bool m_atEnd = false;
};

}  // namespace base
}  // namespace quorvex

#endif
