#include "DfxpParser.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "HeapUse.h"
#include "JsonValue.h"
#include "LogRecorder.h"
#include "ProcessRunner.h"
#include "TempDir.h"
#include "TestPaths.h"
#include "TraceArea.h"

using quorvex::ZVErr;
using quorvex::base::JsonValue;
using quorvex::xml::DfxpParser;

namespace {

// The python writer's documents and its reading of them, made once per
// test program into a folder of its own.
class WrittenDocuments {
public:
    explicit WrittenDocuments(const char* command) {
        const auto result = quorvex::test::runCommand(
            {"/usr/bin/python3", quorvex::test::sourcePath("tests/media/dfxp_writer.py"), command,
             dir.path()});
        ok = result.exitCode == 0;
        listing.parse(dir.read(std::string(command) == "cases" ? "cases.json" : "hostile.json"));
    }
    std::string compressed(const std::string& name) const { return dir.read(name + ".z"); }

    quorvex::test::TempDir dir;
    bool ok = false;
    JsonValue listing;
};

int64_t number(const JsonValue& value) {
    return std::stoll(value.number());
}

std::string codeName(const ZVErr& result) {
    if (result.code() == quorvex::ZVErr_OK) return "ok";
    if (result.code() == quorvex::ZVErr_DfxpError) return "DfxpError";
    if (result.code() == quorvex::ZVErr_Bad) return "Bad";
    if (result.code() == quorvex::ZVErr_NoMemory) return "NoMemory";
    if (result.code() == quorvex::ZVErr_Aborted) return "Aborted";
    return result.toString();
}

std::string compress(const std::string& text) {
    uLongf size = compressBound(text.size());
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(&out[0]), &size, reinterpret_cast<const Bytef*>(text.data()),
              text.size(), 6);
    out.resize(size);
    return out;
}

// The entries from the cursor on, through nextSubtitle.
std::vector<std::shared_ptr<DfxpParser::Subtitle>> allEntries(DfxpParser& parser) {
    std::vector<std::shared_ptr<DfxpParser::Subtitle>> entries;
    while (auto entry = parser.nextSubtitle()) entries.push_back(entry);
    return entries;
}

}  // namespace

// Every small document of the writer, in both text modes: result, failure
// log, entries, styles and the cursor walk equal the writer's own reading.
TEST(DfxpParserTest, DocumentsReadAsTheWriterReadsThem) {
    WrittenDocuments documents("cases");
    ASSERT_TRUE(documents.ok);
    ASSERT_GT(documents.listing.array().size(), 10u);
    for (const JsonValue& expected : documents.listing.array()) {
        const std::string name = expected.get("name").string();
        for (const bool markup : {true, false}) {
            SCOPED_TRACE(name + (markup ? " (markup)" : " (plain)"));
            DfxpParser parser(markup);
            quorvex::test::ScopedRecordingSink recorder;
            const ZVErr result = parser.parse(documents.compressed(name));
            EXPECT_EQ(expected.get("result").string(), codeName(result));
            const std::string log = recorder->joined(TRACE_SUBTITLEMANAGER);
            if (!expected.get("log").string().empty()) {
                EXPECT_NE(std::string::npos, log.find(expected.get("log").string() + "\n")) << log;
            }
            const JsonValue entries = expected.get(markup ? "entries_markup" : "entries_plain");
            if (!entries.isValid()) continue;

            const JsonValue styles = expected.get("styles");
            const auto parsedStyles = parser.getStyles();
            ASSERT_EQ(styles.array().size(), parsedStyles->size());
            for (size_t i = 0; i < parsedStyles->size(); ++i) {
                const JsonValue style = styles.at(static_cast<int>(i));
                EXPECT_EQ(style.get("id").string(), (*parsedStyles)[i]->id);
                std::map<std::string, std::string> attributes;
                for (const auto& attribute : style.get("attributes").object())
                    attributes[attribute.first] = attribute.second.string();
                EXPECT_EQ(attributes, (*parsedStyles)[i]->attributes);
            }

            // The walk starts from a fresh cursor, in a parser of its own.
            DfxpParser walker(markup);
            walker.parse(documents.compressed(name));
            for (const JsonValue& step : expected.get("walk").array()) {
                if (step.at(0).string() == "seek") {
                    walker.seek(number(step.at(1)));
                    continue;
                }
                const auto entry = walker.nextSubtitle();
                if (step.at(1).type() == JsonValue::JsonNull) {
                    EXPECT_EQ(nullptr, entry);
                } else {
                    ASSERT_NE(nullptr, entry);
                    EXPECT_EQ(number(step.at(1)), entry->id);
                }
            }

            const auto parsed = allEntries(parser);
            ASSERT_EQ(entries.array().size(), parsed.size());
            for (size_t i = 0; i < parsed.size(); ++i) {
                const JsonValue entry = entries.at(static_cast<int>(i));
                EXPECT_EQ(number(entry.get("id")), parsed[i]->id) << i;
                EXPECT_EQ(number(entry.get("begin")), parsed[i]->begin) << i;
                EXPECT_EQ(number(entry.get("end")), parsed[i]->end) << i;
                EXPECT_EQ(entry.get("text").string(), parsed[i]->text) << i;
            }
        }
    }
}

// Documents made to exhaust memory or time fail with a code, keep the heap
// small against what they would inflate to, and leave the entries read
// before the fault walkable.
TEST(DfxpParserTest, HostileDocumentsFailCleanlyWithBoundedMemory) {
    WrittenDocuments documents("hostile");
    ASSERT_TRUE(documents.ok);
    for (const JsonValue& expected : documents.listing.array()) {
        const std::string name = expected.get("name").string();
        SCOPED_TRACE(name);
        const std::string input = documents.compressed(name);
        quorvex::test::ScopedRecordingSink recorder;
        ZVErr result;
        size_t listed = 0;
        const int64_t peak = quorvex::test::heapUseDuring([&] {
                                 DfxpParser parser(true);
                                 result = parser.parse(input);
                                 listed = allEntries(parser).size();
                             }).peak;
        EXPECT_EQ(expected.get("result").string(), codeName(result));
        if (!expected.get("log").string().empty()) {
            EXPECT_NE(std::string::npos,
                      recorder->joined(TRACE_SUBTITLEMANAGER).find(expected.get("log").string() + "\n"));
        }
        EXPECT_LE(listed, DfxpParser::kMaxParagraphs);
        // 65,535 entries of a word each are the most any of them keeps.
        EXPECT_LT(peak, 24 * 1024 * 1024) << "peak heap " << peak;
        if (name == "million_paragraphs") {
            EXPECT_EQ(DfxpParser::kMaxParagraphs, listed);
        }
    }
}

// As many paragraphs as the limit allows are all walked in order; the
// cursor goes past 65,535 entries read without wrapping back to the start.
TEST(DfxpParserTest, CursorWalksTheLargestDocumentToItsEnd) {
    std::string document = "<tt><body>";
    for (size_t i = 0; i < DfxpParser::kMaxParagraphs; ++i)
        document += "<p begin=\"" + std::to_string(i) + "ms\" end=\"" + std::to_string(i + 1) + "ms\">x</p>";
    document += "</body></tt>";
    DfxpParser parser(false);
    ASSERT_EQ(quorvex::ZVErr_OK, parser.parse(compress(document)).code());
    size_t count = 0;
    int32_t lastId = -1;
    while (auto entry = parser.nextSubtitle()) {
        EXPECT_EQ(lastId + 1, entry->id);
        lastId = entry->id;
        ++count;
    }
    EXPECT_EQ(DfxpParser::kMaxParagraphs, count);
    EXPECT_EQ(nullptr, parser.nextSubtitle());
    parser.seek(static_cast<int64_t>(DfxpParser::kMaxParagraphs) + 100);
    ASSERT_NE(nullptr, parser.nextSubtitle());
    parser.seek(static_cast<int64_t>(DfxpParser::kMaxParagraphs) - 10);
    EXPECT_EQ(static_cast<int32_t>(DfxpParser::kMaxParagraphs) - 10, parser.nextSubtitle()->id);
}

// A document whose last step of inflation still produced bytes is only
// complete when expat hears of the end: elements left open fail it.
TEST(DfxpParserTest, DocumentCutAfterItsLastBytesFails) {
    // Larger than one step so that the end of the stream arrives with data.
    std::string body;
    for (int i = 0; i < 40; ++i)
        body += "<p begin=\"" + std::to_string(i) + "s\">line " + std::to_string(i) + "</p>\n";
    for (const bool closed : {true, false}) {
        SCOPED_TRACE(closed ? "closed" : "open");
        DfxpParser parser(true);
        const ZVErr result =
            parser.parse(compress("<tt><body><div>" + body + (closed ? "</div></body></tt>" : "")));
        EXPECT_EQ(closed ? "ok" : "DfxpError", codeName(result));
        EXPECT_EQ(40u, allEntries(parser).size());
        // One document per parser: a second parse changes nothing.
        EXPECT_EQ("Bad", codeName(parser.parse(compress("<tt><p>more</p></tt>"))));
        parser.seek(0);
        EXPECT_EQ(40u, allEntries(parser).size());
    }
}

TEST(DfxpParserTest, AbortBeforeParseStopsAtTheFirstCheck) {
    DfxpParser parser(true);
    parser.abort();
    quorvex::test::ScopedRecordingSink recorder;
    EXPECT_EQ(quorvex::ZVErr_Aborted, parser.parse(compress("<tt><p begin=\"1s\">a</p></tt>")).code());
    EXPECT_EQ("", recorder->joined(TRACE_SUBTITLEMANAGER));
    EXPECT_EQ(nullptr, parser.nextSubtitle());
}

// abort from another thread while parse runs, with seek and nextSubtitle
// walking the entries the parse has already listed.
TEST(DfxpParserTest, AbortDuringParseKeepsTheEntriesRead) {
    std::string document = "<tt><body>";
    for (size_t i = 0; i < DfxpParser::kMaxParagraphs; ++i)
        document += "<p begin=\"" + std::to_string(i * 10) + "ms\" dur=\"5ms\">line <span>" +
                    std::to_string(i) + "</span></p>\n";
    document += "</body></tt>";
    const std::string input = compress(document);

    DfxpParser parser(true);
    quorvex::test::ScopedRecordingSink recorder;
    std::atomic<bool> done{false};
    ZVErr result;
    std::thread parsing([&] {
        result = parser.parse(input);
        done = true;
    });
    // Walk while entries appear, seeking into the entry wanted next (which
    // moves the cursor back onto the last one listed while the walk is
    // ahead of the parse); abort once some are there.
    int32_t seen = 0;
    while (!done && seen < 50) {
        parser.seek(seen * 10 + 2);
        if (auto entry = parser.nextSubtitle()) {
            EXPECT_LE(entry->id, seen);
            if (entry->id == seen) ++seen;
        }
    }
    parser.abort();
    parsing.join();
    ASSERT_EQ(quorvex::ZVErr_Aborted, result.code()) << "the parse ended before the abort";
    EXPECT_EQ("", recorder->joined(TRACE_SUBTITLEMANAGER));
    parser.seek(0);  // every begin is at or after 0: back to the first entry
    const auto entries = allEntries(parser);
    EXPECT_GE(entries.size(), static_cast<size_t>(seen));
    EXPECT_LT(entries.size(), DfxpParser::kMaxParagraphs);
    for (size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(static_cast<int32_t>(i), entries[i]->id);
}

// A style copy outlives the parser, and so do entries taken from it.
TEST(DfxpParserTest, RecordsTakenOutliveTheParser) {
    std::shared_ptr<DfxpParser::Subtitle> entry;
    std::shared_ptr<DfxpParser::StyleList> styles;
    {
        DfxpParser parser(true);
        ASSERT_EQ(quorvex::ZVErr_OK,
                  parser
                      .parse(compress("<tt><styling><style xml:id=\"it\" tts:fontStyle=\"italic\"/></styling>"
                                      "<p begin=\"1s\"><span style=\"it\">kept</span></p></tt>"))
                      .code());
        entry = parser.nextSubtitle();
        styles = parser.getStyles();
    }
    ASSERT_NE(nullptr, entry);
    EXPECT_EQ("<i>kept</i>", entry->text);
    ASSERT_EQ(1u, styles->size());
    EXPECT_EQ("it", (*styles)[0]->id);
}
