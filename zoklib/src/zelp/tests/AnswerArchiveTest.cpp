// Answer texts are counted before their tree is built: within the bounds
// they read as they always did; past one the archive reads nothing, the
// refusal names the bound, and the count stops at the first bound passed.
#include "AnswerArchive.h"

#include <gtest/gtest.h>

#include <string>

#include "Entity.h"
#include "HeapUse.h"
#include "LogRecorder.h"
#include "TraceArea.h"

namespace quorvex {
namespace zelp {
namespace {

std::string repeated(const std::string& text, size_t times) {
    std::string out;
    out.reserve(text.size() * times);
    for (size_t i = 0; i < times; ++i) out += text;
    return out;
}

std::string nested(size_t depth) {
    return repeated("<n>", depth) + repeated("</n>", depth);
}

TEST(AnswerArchiveTest, TextsPastABoundReadNothing) {
    const size_t bound = AnswerArchive::kMaxNodes;
    const std::string expanding = "<!DOCTYPE value [<!ENTITY e \"" + std::string(64, 'x') + "\">]><value>7" +
                                  repeated("&e;", 64) + "</value>";
    const struct {
        const char* name;
        std::string xml;
        bool read;
        const char* refusal;  // empty: nothing logged
    } cases[] = {
        {"within the bounds", "<value>7" + repeated("<f/>", bound - 1) + "</value>", true, ""},
        {"one element more", "<value>7" + repeated("<f/>", bound) + "</value>", false,
         "more than 100000 elements and attributes"},
        {"attributes count as nodes", "<value x=\"1\">7" + repeated("<f/>", bound - 1) + "</value>", false,
         "more than 100000 elements and attributes"},
        {"nesting at the parser's bound", "<value>7" + nested(255) + "</value>", true, ""},
        {"nesting past it", "<value>7" + nested(256) + "</value>", false, "more than 256 elements nested"},
        {"entities that expand", expanding, false, "entities expand beyond its size"},
        {"references that do not", "<value>&#55;</value>", true, ""},
        {"not well-formed", "<value>7", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScopedRecordingSink log;
        archiving::PrimitiveEntity<int32_t> value("", "value");
        EXPECT_EQ(c.read, AnswerArchive::open("", c.xml)->readRecord(value));
        if (c.read) {
            EXPECT_EQ(7, value.getValue());
        }
        const std::string logged = log->joined(TRACE_ZELP);
        if (*c.refusal) {
            EXPECT_EQ("XML answer of " + std::to_string(c.xml.size()) + " bytes refused: " + c.refusal + "\n",
                      logged);
        } else {
            EXPECT_EQ("", logged);
        }
    }
}

// Sixteen MiB of empty elements stop at the bound: the count keeps nothing of
// them, where their tree took some 190 bytes each.
TEST(AnswerArchiveTest, ACountThatStopsKeepsNothingOfTheText) {
    const std::string xml = "<a>" + repeated("<f/>", (16u << 20) / 4 - 2) + "</a>";
    std::shared_ptr<archiving::InputArchive> archive;
    const test::HeapUse use = test::heapUseDuring([&] { archive = AnswerArchive::open("", xml); });
    EXPECT_EQ(0u, archive->getItemCount());
    if (test::heapUseCounted()) {
        EXPECT_LT(use.peak, 1 << 20);
    }
}

}  // namespace
}  // namespace zelp
}  // namespace quorvex
