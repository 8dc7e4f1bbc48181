#include "BasicXmlFormatter.h"
#include "HostileXml.h"
#include "XmlEscape.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "ProcessRunner.h"

namespace quorvex {
namespace xml {
namespace {

using archiving::xml::escapeXmlText;
using archiving::xml::isXmlText;

TEST(XmlEscapeTest, Table) {
    struct Case {
        std::string text;
        std::string expected;
    } cases[] = {
        {"", ""},
        {"say \"a & b\"", "say &quot;a &amp; b&quot;"},
        {"<'>", "&lt;&apos;&gt;"},
        {"\t\r\n\x7F", "\t\r\n\x7F"},
        {"\xC3\xA9", "&#233;"},
        {"\xE2\x82\xAC", "&#8364;"},
        {"\xF0\x9F\x98\x80", "&#128512;"},
        {"\xF4\x8F\xBF\xBF", "&#1114111;"},
        // Characters XML 1.0 cannot carry, not even as references.
        {std::string("a\0b\x01\x08\x0B\x0C\x1F", 8), "a&#65533;b&#65533;&#65533;&#65533;&#65533;&#65533;"},
        {"\xEF\xBF\xBE\xEF\xBF\xBF", "&#65533;&#65533;"},  // U+FFFE, U+FFFF
        // Malformed UTF-8: one replacement per maximal ill-formed part.
        {"a\x80"
         "b",
         "a&#65533;b"},                                            // stray continuation byte
        {"x\xC3", "x&#65533;"},                                    // cut off by the end
        {"\xE2\x82", "&#65533;"},                                  // likewise, two bytes of three
        {"\xF0\x9F\x98", "&#65533;"},                              // three of four
        {"\xC3\x41z", "&#65533;Az"},                               // the next byte is not a continuation
        {"\xE2\x82\xE2\x82\xAC", "&#65533;&#8364;"},               // a cut sequence before a whole one
        {"\xC0\x80", "&#65533;&#65533;"},                          // overlong form of U+0000
        {"\xE0\x80\xAF", "&#65533;&#65533;&#65533;"},              // overlong "/"
        {"\xED\xA0\x80", "&#65533;&#65533;&#65533;"},              // a surrogate
        {"\xF4\x90\x80\x80", "&#65533;&#65533;&#65533;&#65533;"},  // above U+10FFFF
        {"\xFF\x80\x80\x80", "&#65533;&#65533;&#65533;&#65533;"},  // never a lead byte
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, escapeXmlText(c.text)) << c.text;
        // Text that XML carries is exactly the text that needs no replacement.
        EXPECT_EQ(c.expected.find("&#65533;") == std::string::npos, isXmlText(c.text)) << c.text;
    }
}

// python3's XML parser reads back every escaped text, as element content
// and as an attribute value, over generated inputs full of control bytes
// and malformed sequences. What it reads is the input decoded as UTF-8 with
// Python's "replace" rule (U+FFFD per maximal ill-formed part), with U+FFFD
// for every character XML cannot carry, after XML's normalisation of line
// ends and, in attributes, of white space.
const char kReadBack[] = R"PY(
import re, sys, xml.etree.ElementTree as ET
data = sys.stdin.buffer.read()
pos = 0
def take():
    global pos
    colon = data.index(b':', pos)
    end = colon + 1 + int(data[pos:colon])
    pos = end
    return data[colon + 1:end]
illegal = re.compile('[^\t\n\r\x20-\ud7ff\ue000-\ufffd\U00010000-\U0010ffff]')
count = 0
while pos < len(data):
    raw, escaped = take(), take()
    text = illegal.sub('\ufffd', raw.decode('utf-8', 'replace'))
    content = text.replace('\r\n', '\n').replace('\r', '\n')
    attribute = re.sub('[\t\n]', ' ', content)
    root = ET.fromstring(b'<r a="' + escaped + b'">' + escaped + b'</r>')
    if (root.text or '') != content or root.get('a') != attribute:
        sys.exit('%r escaped as %r reads back as %r / %r' % (raw, escaped, root.text, root.get('a')))
    count += 1
print(count)
)PY";

TEST(XmlEscapeTest, PythonReadsEveryEscapedTextBack) {
    // Markup and white space, characters XML carries, and what it cannot:
    // non-characters, cut, overlong and surrogate sequences, stray bytes.
    // clang-format off
    static const char* const pieces[] = {
        "a", "Z", " ", "&", "<", ">", "\"", "'", "\t", "\r", "\n", "\r\n", "\x7F",
        "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xEF\xBF\xBD", "\xED\x9F\xBF", "\xEE\x80\x80",
        "\xF4\x8F\xBF\xBF",
        "\xEF\xBF\xBE", "\xEF\xBF\xBF", "\xC3", "\xE2\x82", "\xF0\x9F\x98", "\xC0\x80", "\xC1\xBF",
        "\xE0\x80\xAF", "\xED\xA0\x80", "\xED\xBF\xBF", "\xF0\x80\x80\x80", "\xF4\x90\x80\x80",
        "\xF5", "\xFE", "\xFF", "\x80", "\xBF"};
    // clang-format on
    std::mt19937 random(20240612);
    std::string records;
    auto add = [&records](const std::string& field) {
        records += std::to_string(field.size()) + ":" + field;
    };
    const int texts = 3000;
    for (int n = 0; n < texts; ++n) {
        std::string text;
        for (int k = random() % 12; k > 0; --k) {
            const unsigned choice = random() % 4;
            if (choice == 0)
                text += static_cast<char>(random() % 32);  // any control byte, NUL included
            else if (choice == 1)
                text += static_cast<char>(random() % 256);  // any byte at all
            else
                text += pieces[random() % (sizeof pieces / sizeof *pieces)];
        }
        add(text);
        add(escapeXmlText(text));
    }
    const test::CommandResult checked = test::runPython(kReadBack, records);
    EXPECT_EQ(0, checked.exitCode);
    EXPECT_EQ(std::to_string(texts) + "\n", checked.output);
}

TEST(BasicXmlFormatterTest, LaysOutOneElementPerLine) {
    BasicXmlFormatter formatter;
    const std::string expected =
        "<root x=\"1\">\n"
        "    <item>t</item>\n"
        "    <blank/>\n"
        "    <group>\n"
        "        <leaf/>\n"
        "    </group>\n"
        "</root>";
    EXPECT_EQ(expected,
              formatter.format("<?xml version=\"1.0\"?><!--c--><root x=\"1\"><item>t</item><blank></blank>"
                               "<group><leaf/></group></root>"));
    // A second document starts from nothing.
    EXPECT_EQ("<a/>", formatter.format("<a/>"));
}

TEST(BasicXmlFormatterTest, KeepsIndentationOfTextAndReplacesReferences) {
    BasicXmlFormatter formatter;
    EXPECT_EQ("<a>  \n    <b v=\"x&y\"><</b>\n</a>",
              formatter.format("<a>\n  <b v=\"x&amp;y\">&lt;</b>\n</a>"));
}

TEST(BasicXmlFormatterTest, BrokenDocumentsGiveWhatCameBeforeTheError) {
    BasicXmlFormatter formatter;
    EXPECT_EQ("<a>\n    <b>t</b>", formatter.format("<a><b>t</b><c"));
    EXPECT_EQ("", formatter.format(""));
    const std::string laidOut = formatter.format(nestedElements(100000, false));
    // Stops at the nesting limit instead of indenting without end.
    EXPECT_LT(laidOut.size(), static_cast<size_t>(kMaxElementDepth * kMaxElementDepth * 4));
    EXPECT_EQ("<r/>", formatter.format("<r/>"));
}

}  // namespace
}  // namespace xml
}  // namespace quorvex
