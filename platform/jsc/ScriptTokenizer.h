#ifndef QUORVEX_PLATFORM_JSC_SCRIPTTOKENIZER_H
#define QUORVEX_PLATFORM_JSC_SCRIPTTOKENIZER_H

#include <cstddef>
#include <string_view>
#include <vector>

namespace quorvex {
namespace platform {
namespace jsc {

enum class ScriptTokenKind {
    End,
    Identifier,   // names and keywords alike; `escaped` when written with \u escapes
    PrivateName,  // #name
    Punctuator,
    Number,
    String,
    Template,        // `...` without substitutions
    TemplateHead,    // `...${
    TemplateMiddle,  // }...${
    TemplateTail,    // }...`
    Regex,
    Invalid,  // unterminated string, template, comment or regular expression; a stray character
};

struct ScriptToken {
    ScriptTokenKind kind = ScriptTokenKind::End;
    size_t start = 0;  // byte offsets into the source
    size_t end = 0;
    int line = 0;                // line of the first byte
    int endLine = 0;             // line of the last byte
    bool newlineBefore = false;  // a line break (or a comment holding one) since the previous token
    bool escaped = false;        // an identifier written with a \u escape is never a keyword
    std::string_view text;

    bool is(std::string_view s) const {
        // The first byte settles most comparisons without a call to memcmp.
        return text.size() == s.size() && !s.empty() && text[0] == s[0] &&
               (kind == ScriptTokenKind::Punctuator || (kind == ScriptTokenKind::Identifier && !escaped)) &&
               text == s;
    }
};

// Splits UTF-8 script text into tokens, keeping what tells a statement's
// end: line breaks before each token, including those inside comments.
// Whether a `/` starts a regular expression or divides depends on the
// grammar. A parser that knows passes it to next(bool); next() decides by
// the previous significant token as far as that can tell (after `)` it
// looks at what came before the matching `(`, after `}` at what came before
// the matching `{`). A `}` that closes a template substitution resumes the
// template, at any depth of nesting.
class ScriptTokenizer {
public:
    explicit ScriptTokenizer(std::string_view source, int firstLine = 1);

    // The line the tokenizer counts from: below 1 counts as 1, as the
    // engine takes it; so high that counting could overflow, lower.
    static int clampFirstLine(int firstLine, size_t sourceSize);

    ScriptToken next();
    ScriptToken next(bool regexAllowed);
    // The token next() would give, without consuming it.
    ScriptToken peek(bool regexAllowed) const;
    // The token after `token` (which must come from this tokenizer and
    // must not be a brace or a template part).
    ScriptToken peekAfter(const ScriptToken& token, bool regexAllowed) const;

    // Whether next() would read a `/` as the start of a regular expression.
    bool regexAllowed() const;

    std::string_view source() const { return src_; }

private:
    enum class Open : unsigned char { Paren, HeadParen, Bracket, Brace, BlockBrace, Template };

    ScriptToken scan(size_t pos, int line, bool regexAllowed) const;
    void skipSpace(size_t& pos, int& line, bool& newline) const;
    void scanTemplate(ScriptToken& t, size_t pos, int& line, bool head) const;
    void accept(const ScriptToken& t);

    std::string_view src_;
    size_t pos_ = 0;
    int line_;
    std::vector<Open> open_;
    // What the previous significant token lets follow: true when a `/`
    // would start a regular expression.
    bool regexAfterPrevious_ = true;
    // The previous token for the `(`, `{` decisions.
    ScriptToken prev_;
};

}  // namespace jsc
}  // namespace platform
}  // namespace quorvex

#endif
