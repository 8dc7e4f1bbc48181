#include "BasicXmlFormatter.h"
#include "HostileXml.h"
#include "XmlEscape.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvex {
namespace xml {
namespace {

using archiving::xml::escapeXmlText;

TEST(XmlEscapeTest, Table) {
    struct Case {
        std::string text;
        std::string expected;
    } cases[] = {
        {"", ""},
        {"say \"a & b\"", "say &quot;a &amp; b&quot;"},
        {"<'>", "&lt;&apos;&gt;"},
        {"\t\r\n\x01", "\t\r\n\x01"},
        {"\xC3\xA9", "&#233;"},
        {"\xE2\x82\xAC", "&#8364;"},
        {"\xF0\x9F\x98\x80", "&#128512;"},
        {"a\x80"
         "b",
         "ab"},                              // stray continuation byte
        {"x\xC3", "x"},                      // cut-off sequence ends the text
        {"\xE2\x82", ""},                    // likewise
        {"\xF0\x9F\x98", ""},                // likewise
        {"\xC3\x41z", "&#193;z"},            // the next byte is taken whatever it is
        {"\xFF\x80\x80\x80", "&#1835008;"},  // 0xF8..0xFF lead four bytes, three bits kept
        {"\xF4\x8F\xBF\xBF", "&#1114111;"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, escapeXmlText(c.text)) << c.text;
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
