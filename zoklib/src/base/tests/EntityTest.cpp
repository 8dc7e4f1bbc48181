#include "ArchiveFactory.h"
#include "Entity.h"
#include "LogRecorder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvex {
namespace archiving {
namespace {

// A list item with its fixed element name.
class Item : public PrimitiveEntity<uint32_t> {
public:
    explicit Item(const std::string& namespacePrefix, uint32_t value = 0)
        : PrimitiveEntity(namespacePrefix, "item", value) {}
};

TEST(EntityTest, Attributes) {
    PrimitiveEntity<bool> entity("ns", "flag", true);
    EXPECT_EQ("", entity.getAttribute("missing"));
    EXPECT_TRUE(entity.getAttributes().empty());
    entity.setAttribute("b", "1");
    entity.setAttribute("a", "2");
    entity.setAttribute("b", "3");
    EXPECT_EQ((std::map<std::string, std::string>{{"a", "2"}, {"b", "3"}}), entity.getAttributes());
    entity.setAttributes({{"c", ""}});
    EXPECT_EQ("", entity.getAttribute("c"));
    EXPECT_EQ(1u, entity.getAttributes().size());
}

TEST(EntityTest, CopyingAPrimitiveCopiesEverything) {
    PrimitiveEntity<std::string> original("ns", "name", "value");
    original.setAttribute("k", "v");
    const PrimitiveEntity<std::string> copy(original);
    EXPECT_EQ("ns", copy.getNamespace());
    EXPECT_EQ("name", copy.getName());
    EXPECT_EQ(original.getAttributes(), copy.getAttributes());
    EXPECT_EQ("value", copy.getValue());
}

TEST(CollectionEntityTest, WritesItsItemsInOrder) {
    CollectionEntity<Item> list("p", "list");
    for (uint32_t v : {3u, 1u, 2u}) list.getItems().emplace_back("p", v);
    const auto archive = ArchiveFactory::createXmlOutputArchive("p");
    archive->writeRecord(list);
    EXPECT_EQ("<p:list><p:item>3</p:item><p:item>1</p:item><p:item>2</p:item></p:list>",
              archive->getBuffer());
}

size_t occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

std::vector<uint32_t> readList(const std::string& content, size_t failedWarnings, size_t unexpectedWarnings) {
    test::ScopedRecordingSink recorder;
    const auto archive = ArchiveFactory::createXmlInputArchive("p", "<p:list>" + content + "</p:list>");
    CollectionEntity<Item> list("p", "list");
    list.getItems().emplace_back("p", 99);  // items already held stay
    EXPECT_TRUE(archive->readRecord(list)) << content;
    std::vector<uint32_t> values;
    for (const Item& item : list.getItems()) {
        EXPECT_EQ("p", item.getNamespace());
        values.push_back(item.getValue());
    }
    const std::string log = recorder->lines();
    EXPECT_EQ(failedWarnings, occurrences(log, "Failed to parse item in collection list")) << content;
    EXPECT_EQ(unexpectedWarnings, occurrences(log, "Unexpected items found in collection list")) << content;
    return values;
}

TEST(CollectionEntityTest, ReadsWhatItCanAndAlwaysSucceeds) {
    // Each failed item is logged; a child of another name ends the list with
    // both warnings.
    const struct {
        const char* content;
        std::vector<uint32_t> values;
        size_t failed;
        size_t unexpected;
    } cases[] = {
        {"", {99}, 0, 0},
        {"<p:item>1</p:item><p:item>2</p:item>", {99, 1, 2}, 0, 0},
        {"<p:item>1</p:item><p:other/><p:item>2</p:item>", {99, 1, 2}, 1, 1},
        {"<p:item>1</p:item><p:item>x</p:item><p:item>3</p:item>", {99, 1, 3}, 1, 0},
        {"<p:item>bad</p:item>", {99}, 1, 0},
        {"<p:other/><p:item>5</p:item>", {99, 5}, 1, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.values, readList(c.content, c.failed, c.unexpected)) << c.content;
    }
}

}  // namespace
}  // namespace archiving
}  // namespace quorvex
