#include "ArchiveFactory.h"
#include "Entity.h"
#include "HostileXml.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

namespace quorvex {
namespace archiving {
namespace {

// Reads the content of one element with the given step.
class ProbeRecord : public Entity {
public:
    using Step = std::function<bool(InputArchive&)>;
    ProbeRecord(const std::string& name, Step step) : Entity("", name), m_step(std::move(step)) {}
    bool deserialize(InputArchive& archive) override { return m_step(archive); }
    void serialize(OutputArchive&) const override {}

private:
    Step m_step;
};

std::shared_ptr<InputArchive> archiveOf(const std::string& xml, const std::string& prefix = "") {
    return ArchiveFactory::createXmlInputArchive(prefix, xml);
}

TEST(XmlInputArchiveTest, ReadsPrefixQualifiedRecordsWithAttributes) {
    const auto archive = archiveOf(
        "<zelp:header xmlns:zelp=\"urn:z\" b=\"x&amp;y\" a=\"1\"><other/><zelp:appid> 42 </zelp:appid>"
        "<zelp:lang>en</zelp:lang><zelp:ok>true</zelp:ok><zelp:unused/></zelp:header>",
        "zelp");
    EXPECT_EQ(1u, archive->getItemCount());

    PrimitiveEntity<uint32_t> appid("zelp", "appid");
    PrimitiveEntity<std::string> lang("zelp", "lang");
    PrimitiveEntity<bool> ok("zelp", "ok");
    uint32_t itemsInside = 0;
    ProbeRecord header("header", [&](InputArchive& in) {
        itemsInside = in.getItemCount();
        // Found by name whatever stands between, and in any order.
        return in.readRecord(ok) && in.readRecord(appid) && in.readRecord(lang);
    });
    ASSERT_TRUE(archive->readRecord(header));
    EXPECT_EQ((std::map<std::string, std::string>{{"a", "1"}, {"b", "x&y"}, {"xmlns:zelp", "urn:z"}}),
              header.getAttributes());
    EXPECT_EQ(5u, itemsInside);
    EXPECT_EQ(42u, appid.getValue());
    EXPECT_EQ("en", lang.getValue());
    EXPECT_TRUE(ok.getValue());
    // The root was read; nothing is left at the document.
    EXPECT_EQ(0u, archive->getItemCount());
    EXPECT_FALSE(archive->readRecord(header));
}

TEST(XmlInputArchiveTest, NamesAreComparedLiterally) {
    const std::string text = "<zelp:r><zelp:v>1</zelp:v></zelp:r>";
    for (const char* prefix : {"other", "ZELP", ""}) {
        ProbeRecord r("r", [](InputArchive&) { return true; });
        EXPECT_FALSE(archiveOf(text, prefix)->readRecord(r)) << prefix;
    }
    // Without a prefix, names carry no colon.
    ProbeRecord plain("r", [](InputArchive&) { return true; });
    EXPECT_TRUE(archiveOf("<r/>")->readRecord(plain));
}

TEST(XmlInputArchiveTest, OneValuePerElement) {
    const auto archive = archiveOf("<r><v>7</v><w>8</w><x>9</x><e/></r>");
    ProbeRecord r("r", [](InputArchive& in) {
        uint32_t number = 0;
        std::string text;
        bool ok = true;
        // Two numbers at one element: the second read fails.
        ProbeRecord v("v", [&](InputArchive& at) {
            return at.read(number) && number == 7 && !at.read(number) && !at.read(text);
        });
        // A string read does not use the element up.
        ProbeRecord w("w", [&](InputArchive& at) {
            return at.read(text) && text == "8" && at.read(text) && at.read(number) && number == 8;
        });
        // An element without text fails every value but the string.
        ProbeRecord e("e", [&](InputArchive& at) {
            bool flag = true;
            text = "untouched";
            return !at.read(number) && !at.read(flag) && at.read(text) && text.empty();
        });
        ok = in.readRecord(v) && in.readRecord(w) && in.readRecord(e);
        // The element itself has no text of its own.
        return ok && !in.read(number);
    });
    EXPECT_TRUE(archive->readRecord(r));
}

TEST(XmlInputArchiveTest, SameNameReadsTakeSuccessiveElements) {
    const auto archive = archiveOf("<r><i a=\"1\">x</i><j/><i a=\"2\">y</i></r>");
    ProbeRecord r("r", [](InputArchive& in) {
        PrimitiveEntity<std::string> first("", "i");
        PrimitiveEntity<std::string> second("", "i");
        PrimitiveEntity<std::string> third("", "i", "kept");
        third.setAttribute("a", "kept");
        const bool read = in.readRecord(first) && in.readRecord(second) && !in.readRecord(third);
        return read && first.getValue() == "x" && first.getAttribute("a") == "1" &&
               second.getValue() == "y" && second.getAttribute("a") == "2" && third.getValue() == "kept" &&
               third.getAttribute("a") == "kept" && in.getItemCount() == 1;
    });
    EXPECT_TRUE(archive->readRecord(r));
}

TEST(XmlInputArchiveTest, AFailedRecordFailsItsParentButReturnsToIt) {
    const auto archive = archiveOf("<r><a>no</a><b>5</b></r>");
    bool sawB = false;
    ProbeRecord r("r", [&](InputArchive& in) {
        PrimitiveEntity<uint32_t> a("", "a");
        PrimitiveEntity<uint32_t> b("", "b");
        const bool aRead = in.readRecord(a);
        sawB = in.readRecord(b) && b.getValue() == 5;
        return aRead;
    });
    EXPECT_FALSE(archive->readRecord(r));
    EXPECT_TRUE(sawB);
}

// The text of an element read as a number of each type.
template <typename T>
struct NumberCase {
    const char* text;
    bool ok;
    T value;
};

template <typename T>
void expectNumbers(const std::vector<NumberCase<T>>& cases) {
    for (const auto& c : cases) {
        const auto archive = archiveOf(std::string("<v>") + c.text + "</v>");
        T value{};
        ProbeRecord v("v", [&](InputArchive& in) { return in.read(value); });
        EXPECT_EQ(c.ok, archive->readRecord(v)) << c.text;
        if (c.ok) {
            EXPECT_EQ(c.value, value) << c.text;
        }
    }
}

TEST(XmlInputArchiveTest, NumbersMustBeWholeAndFitTheirType) {
    expectNumbers<uint32_t>({
        {"42", true, 42},
        {" \n\t42 ", true, 42},
        {"+42", true, 42},
        {"0", true, 0},
        {"4294967295", true, 4294967295u},
        {"4294967296", false, 0},
        {"-1", false, 0},
        {"42abc", false, 0},
        {"4 2", false, 0},
        {"abc", false, 0},
        {"1.5", false, 0},
        {"0x10", false, 0},
        {"+-1", false, 0},
        {"+", false, 0},
        {"  ", false, 0},
    });
    expectNumbers<int8_t>({{"-128", true, -128}, {"127", true, 127}, {"128", false, 0}, {"-129", false, 0}});
    expectNumbers<uint8_t>({{"255", true, 255}, {"256", false, 0}, {"A", false, 0}});
    expectNumbers<int16_t>({{"-32768", true, -32768}, {"32768", false, 0}});
    expectNumbers<uint16_t>({{"65535", true, 65535}, {"65536", false, 0}});
    expectNumbers<int32_t>({{"-2147483648", true, INT32_MIN}, {"2147483648", false, 0}, {"-", false, 0}});
    expectNumbers<int64_t>({{"-9223372036854775808", true, INT64_MIN}, {"9223372036854775808", false, 0}});
    expectNumbers<uint64_t>({{"18446744073709551615", true, UINT64_MAX}, {"18446744073709551616", false, 0}});
    expectNumbers<float>({
        {"0.5", true, 0.5f},
        {"1.23457e+06", true, 1.23457e+06f},
        {" -2.25 ", true, -2.25f},
        {"1e-05", true, 1e-05f},
        {"1e999", false, 0},
        {"1.5x", false, 0},
        {"", false, 0},
    });
    expectNumbers<bool>({
        {"true", true, true},
        {" false ", true, false},
        {"1", false, false},
        {"TRUE", false, false},
        {"truex", false, false},
    });
}

TEST(XmlInputArchiveTest, TextThatIsNotADocumentHasNothingToRead) {
    for (const std::string& text :
         {std::string(), std::string("not xml"), std::string("<a>"), std::string("<a></b>"),
          std::string("<a>\xC3</a>"), quorvex::xml::nestedElements(10000), quorvex::xml::billionLaughs()}) {
        const auto archive = archiveOf(text);
        const std::string shown = text.substr(0, 20);
        EXPECT_EQ(0u, archive->getItemCount()) << shown;
        PrimitiveEntity<std::string> a("", "a");
        std::string s;
        uint32_t n = 0;
        EXPECT_FALSE(archive->readRecord(a)) << shown;
        EXPECT_FALSE(archive->read(s)) << shown;
        EXPECT_FALSE(archive->read(n)) << shown;
    }
}

TEST(XmlInputArchiveTest, ReadsBackWhatTheOutputArchiveWrote) {
    PrimitiveEntity<uint64_t> big("p", "big", UINT64_MAX);
    PrimitiveEntity<std::string> text("p", "text", "a<b & \"c\" \xE2\x82\xAC");
    text.setAttribute("k", "'v' & <w>");
    const auto out = ArchiveFactory::createXmlOutputArchive("p");
    out->writeRecord(big).writeRecord(text);

    const auto in = archiveOf("<p:r xmlns:p=\"urn:p\">" + out->getBuffer() + "</p:r>", "p");
    PrimitiveEntity<uint64_t> bigBack("p", "big");
    PrimitiveEntity<std::string> textBack("p", "text");
    ProbeRecord r("r", [&](InputArchive& at) { return at.readRecord(bigBack) && at.readRecord(textBack); });
    r.setNamespace("p");
    ASSERT_TRUE(in->readRecord(r));
    EXPECT_EQ(UINT64_MAX, bigBack.getValue());
    EXPECT_EQ(text.getValue(), textBack.getValue());
    EXPECT_EQ("'v' & <w>", textBack.getAttribute("k"));
}

}  // namespace
}  // namespace archiving
}  // namespace quorvex
