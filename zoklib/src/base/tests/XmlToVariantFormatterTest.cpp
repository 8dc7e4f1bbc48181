#include "XmlToVariantFormatter.h"

#include "HostileXml.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvex {
namespace base {
namespace {

using Map = Variant::StringMap;

// The map of one element; parts left empty are absent from the map.
Variant element(const std::string& name, const Map& attributes = {}, const Variant::Array& children = {},
                const std::string& text = "") {
    Map map;
    map["$name"] = name;
    if (!attributes.empty()) map["$attributes"] = attributes;
    if (!children.empty()) map["$children"] = children;
    if (!text.empty()) map["$text"] = text;
    return map;
}

struct Case {
    const char* what;
    std::string xml;
    bool ok;
    Variant expected;  // Null: the output stays empty
};

TEST(XmlToVariantFormatterTest, Examples) {
    const Case cases[] = {
        {"worked example",
         "<doc version=\"2\" xmlns:x=\"urn:x\">\n"
         "  Intro\n"
         "  <x:item id=\"7\" x:kind=\"a\">first</x:item>\n"
         "  <item/>\n"
         "  tail\n"
         "</doc>",
         true,
         element("doc", {{"version", "2"}},
                 {"Intro", element("item", {{"id", "7"}, {"kind", "a"}}, {"first"}, "first"), element("item"),
                  "tail"},
                 "Introtail")},
        {"empty element", "<e/>", true, element("e")},
        {"white space only", "<e>\n \t\r\n  </e>", true, element("e")},
        {"two lines", "<e>one\ntwo</e>", true, element("e", {}, {"one", "two"}, "onetwo")},
        {"entity reference", "<e>a &amp; b</e>", true, element("e", {}, {"a", "&", "b"}, "a&b")},
        {"character reference", "<e>x&#233;y</e>", true,
         element("e", {}, {"x", "\xC3\xA9", "y"}, "x\xC3\xA9y")},
        {"CDATA", "<e><![CDATA[ <raw> ]]></e>", true, element("e", {}, {"<raw>"}, "<raw>")},
        {"default namespace", "<r xmlns=\"urn:d\"><c/></r>", true, element("r", {}, {element("c")})},
        {"same local attribute name", "<r xmlns:a=\"urn:a\" xmlns:b=\"urn:b\" a:k=\"1\" b:k=\"2\"/>", true,
         element("r", {{"k", "2"}})},
        {"xml prefix", "<r xml:lang=\"en\"/>", true, element("r", {{"lang", "en"}})},
        {"attribute spaces kept", "<r a=\"  x  \"> y </r>", true, element("r", {{"a", "  x  "}}, {"y"}, "y")},
        {"non-ASCII kept, only ASCII white space trimmed", "<r> \xC3\xA9\xE2\x82\xAC\xC2\xA0 </r>", true,
         element("r", {}, {"\xC3\xA9\xE2\x82\xAC\xC2\xA0"}, "\xC3\xA9\xE2\x82\xAC\xC2\xA0")},
        {"values stay strings", "<r n=\"1\">true</r>", true, element("r", {{"n", "1"}}, {"true"}, "true")},
        {"comments and instructions dropped", "<?xml version=\"1.0\"?><!--c--><r><?pi x?>t<!--c--></r>", true,
         element("r", {}, {"t"}, "t")},
        {"empty text", "", false, Variant()},
        {"undeclared prefix", "<x:r/>", false, Variant()},
        {"truncated", "<r><c>", false, Variant()},
        {"invalid UTF-8", "<r>\xFF</r>", false, Variant()},
        {"content after the root", "<r a=\"1\"/>x", false, element("r", {{"a", "1"}})},
    };
    XmlToVariantFormatter formatter;
    for (const Case& c : cases) {
        Map output = {{"stale", "value"}};
        EXPECT_EQ(c.ok, formatter.parse(c.xml, output)) << c.what;
        const Variant actual = output.empty() ? Variant() : Variant(output);
        EXPECT_EQ(c.expected, actual) << c.what << ": " << actual.toString();
    }
}

TEST(XmlToVariantFormatterTest, HostileDocumentsFailCleanly) {
    XmlToVariantFormatter formatter;
    for (const std::string& xml : {xml::nestedElements(100000, false), xml::billionLaughs()}) {
        Map output;
        EXPECT_FALSE(formatter.parse(xml, output));
        EXPECT_TRUE(output.empty());
    }
}

TEST(XmlToVariantFormatterTest, EachDocumentStartsAfresh) {
    XmlToVariantFormatter formatter;
    Map output;
    EXPECT_FALSE(formatter.parse("<a><b>half", output));
    EXPECT_TRUE(formatter.parse("<c>t</c>", output));
    EXPECT_EQ(element("c", {}, {"t"}, "t"), Variant(output));
    EXPECT_TRUE(formatter.parse("<d/>", output));
    EXPECT_EQ(element("d"), Variant(output));
}

}  // namespace
}  // namespace base
}  // namespace quorvex
