#include "ScriptTokenizer.h"

#include <algorithm>
#include <climits>
#include <cstdint>

namespace quorvex {
namespace platform {
namespace jsc {

namespace {

using Kind = ScriptTokenKind;

// Decodes the code point at pos; a malformed sequence counts as one byte
// of its own so that scanning always moves on.
uint32_t decodeAt(std::string_view s, size_t pos, size_t& len) {
    auto b = static_cast<unsigned char>(s[pos]);
    if (b < 0x80) {
        len = 1;
        return b;
    }
    size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
    if (need == 0 || pos + need > s.size()) {
        len = 1;
        return 0xFFFD;
    }
    uint32_t cp = b & (0x3F >> (need - 1));
    for (size_t i = 1; i < need; ++i) {
        auto c = static_cast<unsigned char>(s[pos + i]);
        if ((c & 0xC0) != 0x80) {
            len = 1;
            return 0xFFFD;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    len = need;
    return cp;
}

bool isSpaceCodePoint(uint32_t cp) {
    return cp == 0xA0 || cp == 0xFEFF || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}

bool isLineCodePoint(uint32_t cp) {
    return cp == 0x2028 || cp == 0x2029;
}

bool isAsciiIdentifierPart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '$' || c == '_';
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Identifier characters beyond ASCII: every code point that is neither
// white space nor a line break. Valid scripts only hold other symbols inside
// strings, comments, templates and regular expressions.
bool identifierPartAt(std::string_view s, size_t pos, size_t& len) {
    char c = s[pos];
    if (isAsciiIdentifierPart(c)) {
        len = 1;
        return true;
    }
    if (c == '\\') {  // \uXXXX or \u{X...}
        if (pos + 1 < s.size() && s[pos + 1] == 'u') {
            size_t p = pos + 2;
            if (p < s.size() && s[p] == '{') {
                while (p < s.size() && s[p] != '}') ++p;
                len = (p < s.size() ? p + 1 : p) - pos;
            } else {
                len = std::min<size_t>(6, s.size() - pos);
            }
            return true;
        }
        return false;
    }
    if (static_cast<unsigned char>(c) < 0x80) return false;
    uint32_t cp = decodeAt(s, pos, len);
    return !isSpaceCodePoint(cp) && !isLineCodePoint(cp);
}

// A line break at pos: its length (CR LF counts once), else 0.
size_t lineBreakAt(std::string_view s, size_t pos) {
    char c = s[pos];
    if (c == '\n') return 1;
    if (c == '\r') return pos + 1 < s.size() && s[pos + 1] == '\n' ? 2 : 1;
    if (c == '\xE2' && pos + 2 < s.size() && s[pos + 1] == '\x80' &&
        (s[pos + 2] == '\xA8' || s[pos + 2] == '\xA9'))
        return 3;
    return 0;
}

bool startsWith(std::string_view s, size_t pos, std::string_view what) {
    return s.substr(pos, what.size()) == what;
}

size_t punctuatorLength(std::string_view s, size_t pos) {
    auto at = [&](size_t i) { return pos + i < s.size() ? s[pos + i] : '\0'; };
    const char c = s[pos];
    const char c1 = at(1);
    switch (c) {
        case '{':
        case '}':
        case '(':
        case ')':
        case '[':
        case ']':
        case ';':
        case ',':
        case '~':
        case ':':
        case '@':
            return 1;
        case '.':
            return c1 == '.' && at(2) == '.' ? 3 : 1;
        case '?':
            if (c1 == '?') return at(2) == '=' ? 3 : 2;
            // `a?.5:b` is a conditional, not an optional chain.
            if (c1 == '.' && !isDigit(at(2))) return 2;
            return 1;
        case '=':
            if (c1 == '>') return 2;
            if (c1 == '=') return at(2) == '=' ? 3 : 2;
            return 1;
        case '!':
            if (c1 == '=') return at(2) == '=' ? 3 : 2;
            return 1;
        case '+':
        case '-':
            return c1 == c || c1 == '=' ? 2 : 1;
        case '*':
            if (c1 == '*') return at(2) == '=' ? 3 : 2;
            return c1 == '=' ? 2 : 1;
        case '/':
        case '%':
        case '^':
            return c1 == '=' ? 2 : 1;
        case '&':
        case '|':
            if (c1 == c) return at(2) == '=' ? 3 : 2;
            return c1 == '=' ? 2 : 1;
        case '<':
            if (c1 == '<') return at(2) == '=' ? 3 : 2;
            return c1 == '=' ? 2 : 1;
        case '>':
            if (c1 == '>') {
                if (at(2) == '>') return at(3) == '=' ? 4 : 3;
                return at(2) == '=' ? 3 : 2;
            }
            return c1 == '=' ? 2 : 1;
        default:
            return 0;
    }
}

bool isKeywordBeforeExpression(std::string_view w) {
    if (w.size() < 2 || w.size() > 10 || w[0] < 'a' || w[0] > 'y') return false;
    static constexpr std::string_view words[] = {"return", "typeof", "instanceof", "in",    "of",
                                                 "new",    "delete", "void",       "throw", "case",
                                                 "do",     "else",   "yield",      "await", "extends"};
    for (auto k : words)
        if (k.size() == w.size() && k[0] == w[0] && w == k) return true;
    return false;
}

}  // namespace

ScriptTokenizer::ScriptTokenizer(std::string_view source, int firstLine)
    : src_(source), line_(clampFirstLine(firstLine, source.size())) {}

int ScriptTokenizer::clampFirstLine(int firstLine, size_t sourceSize) {
    // A source has no more lines than bytes.
    const long long highest =
        static_cast<long long>(INT_MAX) - static_cast<long long>(std::min<size_t>(sourceSize, INT_MAX));
    return static_cast<int>(std::max<long long>(1, std::min<long long>(firstLine, highest)));
}

void ScriptTokenizer::skipSpace(size_t& pos, int& line, bool& newline) const {
    bool lineStart = pos == 0;
    const size_t n = src_.size();
    while (pos < n) {
        char c = src_[pos];
        if (size_t br = lineBreakAt(src_, pos)) {
            pos += br;
            ++line;
            newline = lineStart = true;
        } else if (c == ' ' || c == '\t' || c == '\v' || c == '\f') {
            ++pos;
        } else if ((c == '/' && pos + 1 < n && src_[pos + 1] == '/') || startsWith(src_, pos, "<!--") ||
                   (lineStart && startsWith(src_, pos, "-->")) || (pos == 0 && startsWith(src_, pos, "#!"))) {
            // Line comments, with the older forms that scripts still accept.
            while (pos < n && !lineBreakAt(src_, pos)) ++pos;
        } else if (c == '/' && pos + 1 < n && src_[pos + 1] == '*') {
            size_t p = pos + 2;
            int l = line;
            bool nl = false;
            while (p + 1 < n && !(src_[p] == '*' && src_[p + 1] == '/')) {
                if (size_t br = lineBreakAt(src_, p)) {
                    p += br;
                    ++l;
                    nl = true;
                } else {
                    ++p;
                }
            }
            if (p + 1 >= n) return;  // unterminated: scan() reports it
            pos = p + 2;
            line = l;
            if (nl) newline = lineStart = true;
        } else if (static_cast<unsigned char>(c) >= 0x80) {
            size_t len;
            if (!isSpaceCodePoint(decodeAt(src_, pos, len))) return;
            pos += len;
        } else {
            return;
        }
    }
}

void ScriptTokenizer::scanTemplate(ScriptToken& t, size_t pos, int& line, bool head) const {
    const size_t n = src_.size();
    while (pos < n) {
        char c = src_[pos];
        if (c == '`') {
            t.kind = head ? Kind::Template : Kind::TemplateTail;
            t.end = pos + 1;
            return;
        }
        if (c == '$' && pos + 1 < n && src_[pos + 1] == '{') {
            t.kind = head ? Kind::TemplateHead : Kind::TemplateMiddle;
            t.end = pos + 2;
            return;
        }
        if (c == '\\' && pos + 1 < n) ++pos;
        if (size_t br = lineBreakAt(src_, pos)) {
            pos += br;
            ++line;
        } else {
            ++pos;
        }
    }
    t.kind = Kind::Invalid;
    t.end = n;
}

ScriptToken ScriptTokenizer::scan(size_t pos, int line, bool regexAllowed) const {
    ScriptToken t;
    skipSpace(pos, line, t.newlineBefore);
    t.start = pos;
    t.line = line;
    const size_t n = src_.size();
    auto finish = [&](Kind kind, size_t end) {
        t.kind = kind;
        t.end = end;
    };
    if (pos >= n) {
        finish(Kind::End, n);
    } else {
        char c = src_[pos];
        size_t len;
        if (c == '}' && !open_.empty() && open_.back() == Open::Template) {
            scanTemplate(t, pos + 1, line, false);
        } else if (c == '`') {
            scanTemplate(t, pos + 1, line, true);
        } else if (c == '"' || c == '\'') {
            size_t p = pos + 1;
            finish(Kind::Invalid, n);
            while (p < n) {
                char ch = src_[p];
                if (ch == c) {
                    finish(Kind::String, p + 1);
                    break;
                }
                if (ch == '\\' && p + 1 < n) {
                    ++p;
                    if (size_t br = lineBreakAt(src_, p)) {  // a line continuation
                        p += br;
                        ++line;
                        continue;
                    }
                    ++p;
                    continue;
                }
                if (ch == '\n' || ch == '\r') {
                    finish(Kind::Invalid, p);
                    break;
                }
                if (size_t br = lineBreakAt(src_, p)) {  // U+2028/2029 are allowed in strings
                    p += br;
                    ++line;
                    continue;
                }
                ++p;
            }
        } else if (isDigit(c) || (c == '.' && pos + 1 < n && isDigit(src_[pos + 1]))) {
            size_t p = pos;
            auto digits = [&](bool hex) {
                while (p < n && (isDigit(src_[p]) || src_[p] == '_' ||
                                 (hex && ((src_[p] | 0x20) >= 'a' && (src_[p] | 0x20) <= 'f'))))
                    ++p;
            };
            if (c == '0' && p + 1 < n &&
                std::string_view("xXoObB").find(src_[p + 1]) != std::string_view::npos) {
                p += 2;
                digits(true);
            } else {
                digits(false);
                if (p < n && src_[p] == '.') {
                    ++p;
                    digits(false);
                }
                if (p < n && (src_[p] == 'e' || src_[p] == 'E')) {
                    size_t q = p + 1;
                    if (q < n && (src_[q] == '+' || src_[q] == '-')) ++q;
                    if (q < n && isDigit(src_[q])) {
                        p = q;
                        digits(false);
                    }
                }
            }
            // A BigInt suffix, or letters that make the literal invalid: one token either way.
            while (p < n && identifierPartAt(src_, p, len)) p += len;
            finish(Kind::Number, p);
        } else if (c == '#' && pos + 1 < n && identifierPartAt(src_, pos + 1, len) &&
                   !isDigit(src_[pos + 1])) {
            size_t p = pos + 1;
            while (p < n && identifierPartAt(src_, p, len)) {
                t.escaped = t.escaped || src_[p] == '\\';
                p += len;
            }
            finish(Kind::PrivateName, p);
        } else if (identifierPartAt(src_, pos, len)) {
            size_t p = pos;
            while (p < n && identifierPartAt(src_, p, len)) {
                t.escaped = t.escaped || src_[p] == '\\';
                p += len;
            }
            finish(Kind::Identifier, p);
        } else if (c == '/' && pos + 1 < n && src_[pos + 1] == '*') {
            finish(Kind::Invalid, n);  // a comment that never ends
        } else if (c == '/' && regexAllowed) {
            size_t p = pos + 1;
            bool inClass = false;
            finish(Kind::Invalid, n);
            while (p < n) {
                char ch = src_[p];
                if (lineBreakAt(src_, p)) {
                    finish(Kind::Invalid, p);
                    break;
                }
                if (ch == '\\') {
                    ++p;
                    if (p < n && lineBreakAt(src_, p)) {
                        finish(Kind::Invalid, p);
                        break;
                    }
                } else if (ch == '[') {
                    inClass = true;
                } else if (ch == ']') {
                    inClass = false;
                } else if (ch == '/' && !inClass) {
                    ++p;
                    while (p < n && identifierPartAt(src_, p, len)) p += len;
                    finish(Kind::Regex, p);
                    break;
                }
                ++p;
            }
        } else if (size_t plen = punctuatorLength(src_, pos)) {
            finish(Kind::Punctuator, pos + plen);
        } else {
            finish(Kind::Invalid, pos + 1);
        }
    }
    t.endLine = line;
    t.text = src_.substr(t.start, t.end - t.start);
    return t;
}

ScriptToken ScriptTokenizer::peek(bool regexAllowed) const {
    return scan(pos_, line_, regexAllowed);
}

ScriptToken ScriptTokenizer::peekAfter(const ScriptToken& token, bool regexAllowed) const {
    return scan(token.end, token.endLine, regexAllowed);
}

bool ScriptTokenizer::regexAllowed() const {
    return regexAfterPrevious_;
}

ScriptToken ScriptTokenizer::next() {
    return next(regexAfterPrevious_);
}

ScriptToken ScriptTokenizer::next(bool regexAllowed) {
    ScriptToken t = scan(pos_, line_, regexAllowed);
    accept(t);
    return t;
}

void ScriptTokenizer::accept(const ScriptToken& t) {
    pos_ = t.end;
    line_ = t.endLine;
    if (t.kind == Kind::End || t.kind == Kind::Invalid) return;
    bool before = regexAfterPrevious_;
    bool regexAfter = false;
    auto closes = [&](Open a, Open b) {
        if (open_.empty() || (open_.back() != a && open_.back() != b)) return false;
        bool second = open_.back() == b;
        open_.pop_back();
        return second;
    };
    switch (t.kind) {
        case Kind::Identifier:
            regexAfter = !t.escaped && isKeywordBeforeExpression(t.text);
            break;
        case Kind::TemplateHead:
            open_.push_back(Open::Template);
            regexAfter = true;
            break;
        case Kind::TemplateMiddle:
            regexAfter = true;
            break;
        case Kind::TemplateTail:
            if (!open_.empty() && open_.back() == Open::Template) open_.pop_back();
            break;
        case Kind::Punctuator:
            if (t.text == "(") {
                bool head = prev_.kind == Kind::Identifier &&
                            (prev_.is("if") || prev_.is("while") || prev_.is("for") || prev_.is("with"));
                open_.push_back(head ? Open::HeadParen : Open::Paren);
                regexAfter = true;
            } else if (t.text == ")") {
                regexAfter = closes(Open::Paren, Open::HeadParen);
            } else if (t.text == "[") {
                open_.push_back(Open::Bracket);
                regexAfter = true;
            } else if (t.text == "]") {
                closes(Open::Bracket, Open::Bracket);
            } else if (t.text == "{") {
                // A block after a statement head, an arrow, `;`, braces or
                // a block keyword; otherwise an object literal.
                bool block = prev_.kind == Kind::End || prev_.is(")") || prev_.is(";") || prev_.is("{") ||
                             prev_.is("}") || prev_.is("=>") || prev_.is("else") || prev_.is("do") ||
                             prev_.is("try") || prev_.is("finally");
                open_.push_back(block ? Open::BlockBrace : Open::Brace);
                regexAfter = true;
            } else if (t.text == "}") {
                regexAfter = closes(Open::Brace, Open::BlockBrace);
            } else if (t.text == "++" || t.text == "--") {
                regexAfter = before;  // prefix keeps expecting an operand; postfix ends one
            } else {
                regexAfter = true;
            }
            break;
        default:
            break;
    }
    regexAfterPrevious_ = regexAfter;
    prev_ = t;
}

}  // namespace jsc
}  // namespace platform
}  // namespace quorvex
