#include "ArchiveFactory.h"
#include "Entity.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ProcessRunner.h"

namespace quorvex {
namespace archiving {
namespace {

using Attributes = std::map<std::string, std::string>;

// A record whose content is whatever the given steps write.
class ScriptedRecord : public Entity {
public:
    using Step = std::function<void(OutputArchive&)>;
    ScriptedRecord(const std::string& name, std::vector<Step> steps, const Attributes& attributes = {})
        : Entity("ignored", name, attributes), m_steps(std::move(steps)) {}
    void serialize(OutputArchive& archive) const override {
        for (const Step& step : m_steps) step(archive);
    }
    bool deserialize(InputArchive&) override { return false; }

private:
    std::vector<Step> m_steps;
};

template <typename T>
ScriptedRecord::Step value(T v) {
    return [v](OutputArchive& archive) { archive.write(v); };
}

ScriptedRecord::Step child(const ScriptedRecord& record) {
    return [record](OutputArchive& archive) { archive.writeRecord(record); };
}

std::string written(const std::string& prefix, const IRecord& record) {
    const auto archive = ArchiveFactory::createXmlOutputArchive(prefix);
    archive->writeRecord(record);
    return archive->getBuffer();
}

TEST(XmlOutputArchiveTest, WritesTheWorkedExample) {
    const ScriptedRecord header(
        "header",
        {child(ScriptedRecord("appid", {value(uint32_t{42})})),
         child(ScriptedRecord("lang", {value(std::string())})), child(ScriptedRecord("ok", {value(true)}))},
        {{"b", "x&y"}, {"a", "1"}});
    EXPECT_EQ(
        "<zelp:header a=\"1\" b=\"x&amp;y\"><zelp:appid>42</zelp:appid><zelp:lang/><zelp:ok>true</zelp:ok>"
        "</zelp:header>",
        written("zelp", header));
    // The same through the generic records of the framework.
    EXPECT_EQ("<zelp:appid>42</zelp:appid>",
              written("zelp", PrimitiveEntity<uint32_t>("other", "appid", 42)));
    EXPECT_EQ("<zelp:lang/>", written("zelp", PrimitiveEntity<std::string>("", "lang", "")));
}

TEST(XmlOutputArchiveTest, ValueForms) {
    const float kFloatMin = std::numeric_limits<float>::min();
    const struct {
        ScriptedRecord::Step step;
        const char* expected;
    } cases[] = {
        {value(true), "true"},
        {value(false), "false"},
        {value(int8_t{-5}), "-5"},
        {value(int8_t{65}), "65"},
        {value(uint8_t{200}), "200"},
        {value(int16_t{-32768}), "-32768"},
        {value(uint16_t{65535}), "65535"},
        {value(int32_t{-1}), "-1"},
        {value(int32_t{0}), "0"},
        {value(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
        {value(std::numeric_limits<uint64_t>::max()), "18446744073709551615"},
        {value(uint32_t{4294967295u}), "4294967295"},
        {value(1234567.0f), "1.23457e+06"},
        {value(0.5f), "0.5"},
        {value(100000.0f), "100000"},
        {value(1000000.0f), "1e+06"},
        {value(0.00001f), "1e-05"},
        {value(0.0001f), "0.0001"},
        {value(-2.25f), "-2.25"},
        {value(0.1f), "0.1"},
        {value(kFloatMin), "1.17549e-38"},
        {value(std::string("a<b")), "a&lt;b"},
        {value(std::string("\xC3\xA9t\xC3\xA9")), "&#233;t&#233;"},
        {value(std::string("'\"&>")), "&apos;&quot;&amp;&gt;"},
        {value("literal"), "literal"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(std::string("<v>") + c.expected + "</v>", written("", ScriptedRecord("v", {c.step})))
            << c.expected;
    }
}

TEST(XmlOutputArchiveTest, ElementsAttributesAndMixedContent) {
    const struct {
        const char* prefix;
        ScriptedRecord record;
        const char* expected;
    } cases[] = {
        {"p", ScriptedRecord("e", {}), "<p:e/>"},
        {"", ScriptedRecord("e", {}), "<e/>"},
        {"", ScriptedRecord("e", {value(std::string()), value(std::string())}), "<e/>"},
        {"", ScriptedRecord("e", {}, {{"z", ""}, {"b", "<\"\xE2\x82\xAC\">"}, {"a", "'"}}),
         "<e a=\"&apos;\" b=\"&lt;&quot;&#8364;&quot;&gt;\" z=\"\"/>"},
        {"n",
         ScriptedRecord("e", {value("x"), child(ScriptedRecord("c", {})), value(int32_t{7}), value("y")}),
         "<n:e>x<n:c/>7y</n:e>"},
        {"n",
         ScriptedRecord("a", {child(ScriptedRecord("b", {child(ScriptedRecord("c", {value(uint8_t{1})}))}))},
                        {{"xmlns:n", "urn:n"}}),
         "<n:a xmlns:n=\"urn:n\"><n:b><n:c>1</n:c></n:b></n:a>"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.expected, written(c.prefix, c.record));
}

TEST(XmlOutputArchiveTest, BufferedArchiveChainsAndKeepsEverything) {
    const auto archive = ArchiveFactory::createXmlOutputArchive("p");
    archive->write(uint16_t{1}).write("-").writeRecord(ScriptedRecord("r", {})).write(false);
    EXPECT_EQ("1-<p:r/>false", archive->getBuffer());
    EXPECT_EQ("1-<p:r/>false", archive->getBuffer());
}

// A record tree generated at random, written by the archive and parsed by
// python's ElementTree; both sides are dumped in the same line form.
struct GeneratedElement {
    std::string name;
    Attributes attributes;
    // Either text (child empty) or a child element.
    struct Piece {
        std::string text;
        std::shared_ptr<GeneratedElement> child;
    };
    std::vector<Piece> content;
};

class GeneratedRecord : public Entity {
public:
    explicit GeneratedRecord(const GeneratedElement& element)
        : Entity("", element.name, element.attributes), m_element(element) {}
    void serialize(OutputArchive& archive) const override {
        for (const auto& piece : m_element.content) {
            if (piece.child) {
                archive.writeRecord(GeneratedRecord(*piece.child));
            } else {
                archive.write(piece.text);
            }
        }
    }
    bool deserialize(InputArchive&) override { return false; }

private:
    const GeneratedElement& m_element;
};

class Generator {
public:
    explicit Generator(uint32_t seed) : m_random(seed) {}

    std::shared_ptr<GeneratedElement> element(int depth) {
        static const char* const names[] = {"a", "item", "b2", "x.y", "long_name-1"};
        static const char* const attributeNames[] = {"id", "k", "v", "zz", "a1"};
        auto result = std::make_shared<GeneratedElement>();
        result->name = pick(names);
        for (int i = below(3); i > 0; --i) result->attributes[pick(attributeNames)] = text(false);
        for (int i = below(5); i > 0; --i) {
            if (depth < 4 && below(2) == 0) {
                result->content.push_back({std::string(), element(depth + 1)});
            } else {
                result->content.push_back({text(true), nullptr});
            }
        }
        return result;
    }

private:
    template <size_t N>
    const char* pick(const char* const (&items)[N]) {
        return items[below(N)];
    }
    int below(size_t n) { return static_cast<int>(m_random() % n); }
    // White space other than the space is normalised in attribute values,
    // so it appears in element text only.
    std::string text(bool elementText) {
        static const char* const pieces[] = {"a",
                                             "Z",
                                             "0",
                                             " ",
                                             "&",
                                             "<",
                                             ">",
                                             "\"",
                                             "'",
                                             "\xC3\xA9",
                                             "\xE2\x82\xAC",
                                             "\xF0\x9F\x98\x80",
                                             "\xE4\xB8\xAD",
                                             "]]>",
                                             "&amp;",
                                             "\n",
                                             "\t"};
        std::string result;
        for (int i = below(6); i > 0; --i) {
            const char* piece = pieces[below(elementText ? std::size(pieces) : std::size(pieces) - 2)];
            result += piece;
        }
        return result;
    }

    std::mt19937 m_random;
};

// One record per element in document order: depth, tag, attributes, text
// before the first child, text after the element (its tail). Fields end with
// \x1e and records with \x1f, bytes that the generated content never holds.
void dump(const GeneratedElement& element, const std::string& uri, int depth, const std::string& tail,
          std::string& out) {
    std::string attributes;
    for (const auto& attribute : element.attributes)
        attributes += attribute.first + "=" + attribute.second + "\x1d";
    std::string text;
    size_t i = 0;
    for (; i < element.content.size() && !element.content[i].child; ++i) text += element.content[i].text;
    const std::string tag = uri.empty() ? element.name : "{" + uri + "}" + element.name;
    for (const std::string& field : {std::to_string(depth), tag, attributes, text, tail})
        out += field + "\x1e";
    out += "\x1f";
    while (i < element.content.size()) {
        const GeneratedElement& childElement = *element.content[i].child;
        std::string childTail;
        for (++i; i < element.content.size() && !element.content[i].child; ++i)
            childTail += element.content[i].text;
        dump(childElement, uri, depth + 1, childTail, out);
    }
}

const char kPythonDump[] = R"(
import sys, xml.etree.ElementTree as ET
def dump(e, depth, out):
    attributes = ''.join(k + '=' + v + '\x1d' for k, v in sorted(e.attrib.items()))
    out.append(''.join(f + '\x1e' for f in (str(depth), e.tag, attributes, e.text or '', e.tail or '')) + '\x1f')
    for c in e: dump(c, depth + 1, out)
out = []
for document in sys.stdin.buffer.read().split(b'\0'):
    dump(ET.fromstring(document), 0, out)
sys.stdout.buffer.write(''.join(out).encode('utf-8'))
)";

TEST(XmlOutputArchiveTest, PythonReadsWhatWasWritten) {
    Generator generator(20240611);
    std::string documents;
    std::string expected;
    for (int i = 0; i < 300; ++i) {
        std::shared_ptr<GeneratedElement> root = generator.element(0);
        // Every other document puts its elements into a declared namespace.
        const bool prefixed = i % 2 == 0;
        if (prefixed) root->attributes["xmlns:zelp"] = "urn:zelp";
        if (!documents.empty()) documents += '\0';
        documents += written(prefixed ? "zelp" : "", GeneratedRecord(*root));
        if (prefixed) root->attributes.erase("xmlns:zelp");
        dump(*root, prefixed ? "urn:zelp" : "", 0, "", expected);
    }
    // Written as ASCII only.
    for (unsigned char c : documents) ASSERT_LT(c, 0x80);

    const test::CommandResult parsed = test::runPython(kPythonDump, documents);
    EXPECT_EQ(0, parsed.exitCode);
    EXPECT_EQ(expected, parsed.output);
}

}  // namespace
}  // namespace archiving
}  // namespace quorvex
