// XML documents from peers as Variant maps: the device descriptions of
// tests/data/trelk against golden JSON written by hand, a table of the
// text, child and failure rules, the limits that bound a hostile document,
// and the log line that quotes a bad one.
#include "XmlToVariantMap.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "JSONFormatter.h"
#include "LogRecorder.h"
#include "ProcessRunner.h"
#include "TestPaths.h"

namespace quorvex {
namespace trelk {
namespace {

using base::Variant;

std::string json(const Variant::StringMap& map) {
    return base::JSONFormatter().format(Variant(map));
}

std::string fileText(const std::string& name) {
    std::ifstream in(quorvex::test::testDataPath("trelk/" + name), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_TRUE(in.good() || in.eof()) << name;
    return text.str();
}

// Python's json reads the golden file and our JSON text: the two must be
// the same value.
void expectGolden(const std::string& name, const Variant::StringMap& map) {
    const char* script = R"(
import json, sys
ours = json.loads(sys.stdin.buffer.read())
golden = json.load(open(sys.argv[1], encoding="utf-8"))
if ours != golden:
    sys.stdout.write(json.dumps(ours, sort_keys=True))
    sys.exit(1)
)";
    const test::CommandResult result =
        test::runPython(script, json(map), {quorvex::test::testDataPath("trelk/" + name)});
    EXPECT_EQ(0, result.exitCode) << name << " differs: " << result.output;
}

std::string nested(size_t depth) {
    std::string text;
    for (size_t i = 0; i < depth; ++i) text += "<e>";
    for (size_t i = 0; i < depth; ++i) text += "</e>";
    return text;
}

TEST(XmlToVariantMapTest, DescriptionsMatchTheirGoldenMaps) {
    XmlToVariantMap converter;
    for (const char* name : {"device_description", "dial_features"}) {
        expectGolden(std::string(name) + ".json", converter.parse(fileText(std::string(name) + ".xml")));
    }
}

TEST(XmlToVariantMapTest, TextChildrenAndFailures) {
    const std::pair<std::string, std::string> cases[] = {
        // Failures: nothing at all, not well-formed, more after the root.
        {"", "{}"},
        {" \n\t", "{}"},
        {"<r><a></r>", "{}"},
        {"<r/>junk", "{}"},
        {"<r/><s/>", "{}"},
        {"<r>&undefined;</r>", "{}"},
        {"<?xml version=\"1.0\" encoding=\"x-unknown\"?><r/>", "{}"},
        // White space, comments and instructions after the root are fine.
        {"<r/>\n <!-- c --> <?pi x?>\n", R"({"r":{}})"},
        {"<r></r>", R"({"r":{}})"},
        {"<r>\n   \n  </r>", R"({"r":{}})"},
        {"<r a=\"1\" xmlns:p=\"urn:p\">  some text </r>", R"({"r":{"_value":"some text"}})"},
        {"<r><n>1</n><n>2</n><n>3</n></r>", R"({"r":{"n":{"_value":"3"}}})"},
        {"<r>one<!-- c -->two<?pi x?>three</r>", R"({"r":{"_value":"onetwothree"}})"},
        {"<r> a <!-- c --> b </r>", R"({"r":{"_value":"ab"}})"},
        {"<r>a &amp; b</r>", R"({"r":{"_value":"a&b"}})"},
        {"<r>\xc2\xa0x\xc2\xa0</r>", "{\"r\":{\"_value\":\"\xc2\xa0x\xc2\xa0\"}}"},
        {"<p:r xmlns:p=\"urn:p\"><p:c/></p:r>", R"({"p:r":{"p:c":{}}})"},
        {"<r>42</r>", R"({"r":{"_value":"42"}})"},
        // A child called "name" is a child like any other; its parent keeps
        // its own name.
        {"<r><name>x</name><other/></r>", R"({"r":{"name":{"_value":"x"},"other":{}}})"},
        {"<name><name/></name>", R"({"name":{"name":{}}})"},
        // A child called "_value" and the text share one entry: the later wins.
        {"<r>a<_value>b</_value></r>", R"({"r":{"_value":{"_value":"b"}}})"},
        {"<r>a<_value>b</_value>c</r>", R"({"r":{"_value":"c"}})"},
    };
    XmlToVariantMap converter;
    for (const auto& c : cases) EXPECT_EQ(c.second, json(converter.parse(c.first))) << c.first;
}

TEST(XmlToVariantMapTest, EachParseStartsAfresh) {
    XmlToVariantMap converter;
    EXPECT_EQ(R"({"a":{"x":{}}})", json(converter.parse("<a><x/></a>")));
    EXPECT_EQ(R"({"b":{}})", json(converter.parse("<b/>")));
    EXPECT_EQ("{}", json(converter.parse(fileText("not_well_formed.xml"))));
    EXPECT_EQ("{}", json(converter.parse("<b><unclosed>")));
    EXPECT_EQ(R"({"c":{}})", json(converter.parse("<c/>")));
}

// A peer's document cannot make the converter recurse, allocate or work
// without bound; what stays within the limits still converts.
TEST(XmlToVariantMapTest, HostileDocumentsEndAtTheLimits) {
    std::string manyElements = "<r>";
    for (size_t i = 0; i <= XmlToVariantMap::kMaxElements; ++i)
        manyElements += "<a" + std::to_string(i % 50) + "/>";
    manyElements += "</r>";
    const std::string laughs =
        "<!DOCTYPE r [<!ENTITY a "
        "\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">"
        "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
        "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
        "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
        "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">"
        "<!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">]><r>&f;</r>";
    const std::string tooLong = "<r>" + std::string(XmlToVariantMap::kMaxDocumentBytes, 'x') + "</r>";
    XmlToVariantMap converter;
    for (const std::string* document : std::vector<const std::string*>{&manyElements, &laughs, &tooLong}) {
        const std::string head = document->substr(0, 40);
        EXPECT_EQ("{}", json(converter.parse(*document))) << head;
    }
    EXPECT_EQ("{}", json(converter.parse(nested(XmlToVariantMap::kMaxDepth + 1))));
    const Variant::StringMap deepest = converter.parse(nested(XmlToVariantMap::kMaxDepth));
    const Variant::StringMap* level = &deepest;
    size_t depth = 0;
    while (level->count("e")) {
        level = &level->at("e").map();
        ++depth;
    }
    EXPECT_EQ(XmlToVariantMap::kMaxDepth, depth);
    // Many pieces of one text are joined in place, not copied per piece.
    std::string pieces = "<r>";
    for (int i = 0; i < 200000; ++i) pieces += "x&amp;";
    pieces += "</r>";
    EXPECT_EQ(400000u, converter.parse(pieces).at("r").map().at("_value").string().size());
}

// The failure's log line quotes the document cut short and escaped.
TEST(XmlToVariantMapTest, TheFailureLineQuotesTheDocumentSafely) {
    test::ScopedRecordingSink records;
    const std::string document = "<r>\x1b[31m\n" + std::string(1000, 'y');
    EXPECT_EQ("{}", json(XmlToVariantMap().parse(document)));
    std::string line;
    for (const auto& record : records->records())
        if (record.text.rfind("XmlToVariantMap failed to parse xml: ", 0) == 0) line = record.text;
    ASSERT_FALSE(line.empty());
    EXPECT_NE(std::string::npos, line.find("<r>\\x1b[31m\\nyyy"));
    EXPECT_NE(std::string::npos, line.find("(753 more bytes)"));
    EXPECT_EQ(std::string::npos, line.find('\n'));
    EXPECT_LT(line.size(), 350u);
}

}  // namespace
}  // namespace trelk
}  // namespace quorvex
