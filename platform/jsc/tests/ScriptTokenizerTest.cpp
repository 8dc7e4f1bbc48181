#include "ScriptTokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using quorvex::platform::jsc::ScriptToken;
using quorvex::platform::jsc::ScriptTokenizer;
using quorvex::platform::jsc::ScriptTokenKind;

char letter(ScriptTokenKind k) {
    switch (k) {
        case ScriptTokenKind::End:
            return 'E';
        case ScriptTokenKind::Identifier:
            return 'I';
        case ScriptTokenKind::PrivateName:
            return '#';
        case ScriptTokenKind::Punctuator:
            return 'P';
        case ScriptTokenKind::Number:
            return 'N';
        case ScriptTokenKind::String:
            return 'S';
        case ScriptTokenKind::Template:
            return 'T';
        case ScriptTokenKind::TemplateHead:
            return 'H';
        case ScriptTokenKind::TemplateMiddle:
            return 'M';
        case ScriptTokenKind::TemplateTail:
            return 'L';
        case ScriptTokenKind::Regex:
            return 'R';
        case ScriptTokenKind::Invalid:
            return 'X';
    }
    return '?';
}

// Every token as kind:text, by the tokenizer's own regex decision.
std::vector<std::string> tokens(const std::string& source) {
    ScriptTokenizer t(source);
    std::vector<std::string> out;
    for (;;) {
        ScriptToken tok = t.next();
        if (tok.kind == ScriptTokenKind::End) return out;
        out.push_back(std::string(1, letter(tok.kind)) + ":" + std::string(tok.text));
        if (tok.kind == ScriptTokenKind::Invalid) return out;
    }
}

using Tokens = std::vector<std::string>;

TEST(ScriptTokenizer, SplitsByThePreviousSignificantToken) {
    struct Case {
        const char* name;
        const char* source;
        Tokens expected;
    };
    const std::vector<Case> cases = {
        {"division chain", "a = b / c / d", {"I:a", "P:=", "I:b", "P:/", "I:c", "P:/", "I:d"}},
        {"regex after =", "x = /re[/]/g", {"I:x", "P:=", "R:/re[/]/g"}},
        {"regex after the ) of an if",
         "if (x) /r/.test(y)",
         {"I:if", "P:(", "I:x", "P:)", "R:/r/", "P:.", "I:test", "P:(", "I:y", "P:)"}},
        {"division after the ) of a call",
         "f(x) / 2 / i",
         {"I:f", "P:(", "I:x", "P:)", "P:/", "N:2", "P:/", "I:i"}},
        {"regex after return and typeof",
         "return /a/; typeof /b/",
         {"I:return", "R:/a/", "P:;", "I:typeof", "R:/b/"}},
        {"division after postfix ++, regex after prefix ++",
         "a++ / 2; ++/x/.lastIndex",
         {"I:a", "P:++", "P:/", "N:2", "P:;", "P:++", "R:/x/", "P:.", "I:lastIndex"}},
        {"regex after the } of a block", "{} /x/g", {"P:{", "P:}", "R:/x/g"}},
        {"division after the } of an object", "x = {} / 2", {"I:x", "P:=", "P:{", "P:}", "P:/", "N:2"}},
        {"division after ] and after a regex",
         "[1] / /a/ / 2",
         {"P:[", "N:1", "P:]", "P:/", "R:/a/", "P:/", "N:2"}},
        {"division assignment", "a /= 2", {"I:a", "P:/=", "N:2"}},
        {"regex starting with =", "x(/=/)", {"I:x", "P:(", "R:/=/", "P:)"}},
        {"templates nested to any depth",
         "`a${`b${ {c:1}.c }`}d`",
         {"H:`a${", "H:`b${", "P:{", "I:c", "P::", "N:1", "P:}", "P:.", "I:c", "L:}`", "L:}d`"}},
        {"template middles", "`x${1}y${2}z`", {"H:`x${", "N:1", "M:}y${", "N:2", "L:}z`"}},
        {"template holding a backtick and ${ escaped", "`\\`\\${no}`", {"T:`\\`\\${no}`"}},
        {"strings of both quotes with escapes", "'a\\'b' \"c\\\"d\"", {"S:'a\\'b'", "S:\"c\\\"d\""}},
        {"string with a line continuation", "'a\\\nb' c", {"S:'a\\\nb'", "I:c"}},
        {"numbers",
         "1.5e+3 0x1F 1_000n .5 1..a 0b1 07",
         {"N:1.5e+3", "N:0x1F", "N:1_000n", "N:.5", "N:1.", "P:.", "I:a", "N:0b1", "N:07"}},
        {"optional chain against a conditional with a decimal",
         "a?.b; c?.5:d",
         {"I:a", "P:?.", "I:b", "P:;", "I:c", "P:?", "N:.5", "P::", "I:d"}},
        {"long punctuators",
         "a >>>= b ?\? c ?\?= d ** e ... f => g",
         {"I:a", "P:>>>=", "I:b", "P:?\?", "I:c", "P:?\?=", "I:d", "P:**", "I:e", "P:...", "I:f", "P:=>",
          "I:g"}},
        {"private names and escapes in names",
         "#x in o; \\u0061b",
         {"#:#x", "I:in", "I:o", "P:;", "I:\\u0061b"}},
        {"comments", "a // one\nb /* two */ c", {"I:a", "I:b", "I:c"}},
        {"old style HTML comments", "a <!-- gone\n--> gone too\nb", {"I:a", "I:b"}},
        {"non-ASCII names and spaces",
         "\xC3\xA9t\xC3\xA9\xC2\xA0=\xE3\x80\x80x",
         {"I:\xC3\xA9t\xC3\xA9", "P:=", "I:x"}},
        {"unterminated string", "'abc\nd", {"X:'abc"}},
        {"unterminated template", "`abc", {"X:`abc"}},
        {"unterminated comment", "a /* b", {"I:a", "X:/* b"}},
        {"unterminated regex", "x = /ab\n/", {"I:x", "P:=", "X:/ab"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tokens(c.source), c.expected);
    }
}

TEST(ScriptTokenizer, TheCallerDecidesWhatASlashStarts) {
    ScriptTokenizer t("a /b/ c");
    EXPECT_EQ(t.next().text, "a");
    EXPECT_FALSE(t.regexAllowed());
    ScriptToken asRegex = t.peek(true);
    EXPECT_EQ(asRegex.kind, ScriptTokenKind::Regex);
    EXPECT_EQ(asRegex.text, "/b/");
    // Peeking consumed nothing: read as division now.
    ScriptToken asDivision = t.next(false);
    EXPECT_EQ(asDivision.kind, ScriptTokenKind::Punctuator);
    EXPECT_EQ(asDivision.text, "/");
    EXPECT_EQ(t.peekAfter(t.next(), false).text, "/");
}

TEST(ScriptTokenizer, LinesAndLineBreaksBeforeTokens) {
    // CR LF counts once, CR alone and U+2028 count, a comment that holds a
    // line break counts as one, and multi-line tokens move the line on.
    const std::string source =
        "a\r\nb\rc\xE2\x80\xA8"
        "d /* x\n */ e `t\nu` f 'g\\\r\nh' i\n/* same */ j";
    ScriptTokenizer t(source, 10);
    struct Expect {
        std::string text;
        int line;
        bool newlineBefore;
    };
    const std::vector<Expect> expected = {
        {"a", 10, false},      {"b", 11, true},  {"c", 12, true},           {"d", 13, true},  {"e", 14, true},
        {"`t\nu`", 14, false}, {"f", 15, false}, {"'g\\\r\nh'", 15, false}, {"i", 16, false}, {"j", 17, true},
    };
    for (const Expect& e : expected) {
        ScriptToken tok = t.next();
        SCOPED_TRACE(e.text);
        EXPECT_EQ(tok.text, e.text);
        EXPECT_EQ(tok.line, e.line);
        EXPECT_EQ(tok.newlineBefore, e.newlineBefore);
    }
    EXPECT_EQ(t.next().kind, ScriptTokenKind::End);
}

TEST(ScriptTokenizer, EscapedKeywordsAreNotKeywords) {
    ScriptTokenizer t("\\u0069f if");
    ScriptToken escaped = t.next();
    EXPECT_TRUE(escaped.escaped);
    EXPECT_FALSE(escaped.is("if"));
    EXPECT_TRUE(t.next().is("if"));
}

}  // namespace
