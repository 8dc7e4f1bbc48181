// XML throughput:
//   1. a generated 10 MB document parsed into the node tree, against raw
//      expat on the same bytes (the lower bound);
//   2. 100,000 records written by the XML output archive, as throughput
//      alone: there is no writer of the same records and escaping to set
//      beside it, and a parser does other work.
// Each figure is the best of several runs.
//   scripts/build && build/bench/xml_bench
#include "ArchiveFactory.h"
#include "BenchSmoke.h"
#include "Entity.h"
#include "ExpatParser.h"

#include <expat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace {

using namespace quorvex::archiving;
using Clock = std::chrono::steady_clock;

double bestSeconds(int runs, const std::function<void()>& work) {
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        work();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

void XMLCALL noStart(void*, const XML_Char*, const XML_Char**) {}
void XMLCALL noEnd(void*, const XML_Char*) {}
void XMLCALL noText(void*, const XML_Char*, int) {}

// Raw expat over the whole text; with handlers that do nothing, expat also
// decodes and hands over names, attributes and text.
bool expatParse(const std::string& text, bool withHandlers) {
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (withHandlers) {
        XML_SetElementHandler(parser, noStart, noEnd);
        XML_SetCharacterDataHandler(parser, noText);
    }
    const bool ok = XML_Parse(parser, text.data(), static_cast<int>(text.size()), XML_TRUE) == XML_STATUS_OK;
    XML_ParserFree(parser);
    return ok;
}

// A response-like document: a list of entries with attributes, short
// values, references and non-ASCII text, indented over lines.
std::string generateDocument(size_t targetSize) {
    std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<zelp:response xmlns:zelp=\"urn:zelp\">\n";
    for (unsigned i = 0; text.size() < targetSize; ++i) {
        text += "  <zelp:entry id=\"" + std::to_string(i) + "\" kind=\"k" + std::to_string(i % 7) + "\">\n";
        text += "    <zelp:name>Entry &amp; title \xC3\xA9t\xC3\xA9 " + std::to_string(i) + "</zelp:name>\n";
        text += "    <zelp:size>" + std::to_string(i * 37u) + "</zelp:size>\n";
        text += "    <zelp:flag>" + std::string(i % 2 ? "true" : "false") + "</zelp:flag>\n";
        text += "    <zelp:url>http://cdn.example/a/b/" + std::to_string(i) + "?x=1&amp;y=2</zelp:url>\n";
        text += "  </zelp:entry>\n";
    }
    return text + "</zelp:response>\n";
}

class Record : public Entity {
public:
    explicit Record(const std::string& namespacePrefix, uint32_t index = 0)
        : Entity(namespacePrefix, "entry"), m_index(index) {
        setAttribute("id", std::to_string(index));
        setAttribute("kind", "k<" + std::to_string(index % 7) + ">");
    }
    void serialize(OutputArchive& archive) const override {
        archive.writeRecord(
            PrimitiveEntity<std::string>(getNamespace(), "name", "Entry & title \xC3\xA9t\xC3\xA9"));
        archive.writeRecord(PrimitiveEntity<uint64_t>(getNamespace(), "size", m_index * 37ull));
        archive.writeRecord(PrimitiveEntity<bool>(getNamespace(), "flag", m_index % 2 != 0));
        archive.writeRecord(PrimitiveEntity<std::string>(getNamespace(), "empty", ""));
    }
    bool deserialize(InputArchive&) override { return false; }

private:
    uint32_t m_index;
};

}  // namespace

int main() {
    // A smoke run: one run of each on a 64 KB document and 1,000 records.
    const int runs = bench::smokeOr(5, 1);

    const std::string document = generateDocument(bench::smokeOr(10u << 20, 64u << 10));
    double expatBare = bestSeconds(runs, [&] {
        if (!expatParse(document, false)) abort();
    });
    double expatHandlers = bestSeconds(runs, [&] {
        if (!expatParse(document, true)) abort();
    });
    double tree = bestSeconds(runs, [&] {
        quorvex::xml::ExpatParser parser;
        if (!parser.parse(document)) abort();
    });
    std::printf("parse %.1f MB document\n", document.size() / 1048576.0);
    std::printf("  expat, no handlers     %8.2f ms\n", expatBare * 1e3);
    std::printf("  expat, empty handlers  %8.2f ms\n", expatHandlers * 1e3);
    std::printf("  node tree              %8.2f ms   %.2fx expat without handlers, %.2fx with\n", tree * 1e3,
                tree / expatBare, tree / expatHandlers);

    const uint32_t records = bench::smokeOr(100000u, 1000u);
    CollectionEntity<Record> list("zelp", "response");
    list.setAttribute("xmlns:zelp", "urn:zelp");
    for (uint32_t i = 0; i < records; ++i) list.getItems().emplace_back("zelp", i);
    std::string written;
    double write = bestSeconds(runs, [&] {
        const auto archive = ArchiveFactory::createXmlOutputArchive("zelp");
        archive->writeRecord(list);
        written = archive->getBuffer();
    });
    std::printf("write %u records (%.1f MB of XML)\n", records, written.size() / 1048576.0);
    std::printf("  output archive  %8.2f ms   %.1f MB/s, %.0f records/s\n", write * 1e3,
                written.size() / 1048576.0 / write, records / write);
    return 0;
}
