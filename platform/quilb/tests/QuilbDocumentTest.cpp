#include "QuilbDocument.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "ProcessRunner.h"

namespace {

std::string print(QUILB_rdoc* document, int format) {
    char* text = nullptr;
    size_t length = 0;
    EXPECT_EQ(QUILB_rdoc_print_opt(document, format, &text, &length, 1), 0);
    std::string out(text, length);
    std::free(text);
    return out;
}

// A document with every kind of member, awkward names and texts.
QUILB_rdoc* sample() {
    QUILB_rdoc* document = QUILB_rdoc_create_root();
    QUILB_rdoc_node* items = QUILB_rdoc_create_list(document);
    QUILB_rdoc_add_object(document, "items", items);
    QUILB_rdoc_node* item = QUILB_rdoc_create_object(document);
    QUILB_rdoc_add_object(items, nullptr, item);
    QUILB_rdoc_add_UTF8(item, "name", "Tom & \"Jerry\" <b>\n\x01 caf\xC3\xA9 \xF0\x9F\x98\x80");
    QUILB_rdoc_add_UTF8(item, "count(*)", "bad \xFF\xC3 bytes \xED\xA0\x80");
    QUILB_rdoc_add_UTF8(item, "storage_path", nullptr);
    QUILB_rdoc_add_boolean(item, "scrambled", "true");
    QUILB_rdoc_add_boolean(item, "xmlish", "yes");
    QUILB_rdoc_add_UTF8(items, nullptr, "AIR");
    QUILB_rdoc_add_integer(document, "items_total", -42);
    return document;
}

TEST(QuilbDocument, PrintsJsonAndXmlThatParsersReadAlike) {
    QUILB_rdoc* document = sample();
    const std::string json = print(document, QUILB_RDOC_JSON);
    EXPECT_EQ(json,
              "{\"items\":[{\"name\":\"Tom & \\\"Jerry\\\" <b>\\n\\u0001 caf\xC3\xA9 \xF0\x9F\x98\x80\","
              "\"count(*)\":\"bad \xEF\xBF\xBD\xEF\xBF\xBD bytes \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\","
              "\"storage_path\":null,\"scrambled\":true,\"xmlish\":false},\"AIR\"],\"items_total\":-42}");
    const std::string xml = print(document, QUILB_RDOC_XML);
    QUILB_rdoc_destroy(document);
    // python's json and xml.etree read both into the same values.
    const char* script = R"(
import json, sys, xml.etree.ElementTree as ET
def tree(e):
    t = e.get("type")
    if t == "object": return {(c.get("name") if c.tag == "member" else c.tag): tree(c) for c in e}
    if t == "list": return [tree(c) for c in e]
    if t == "integer": return int(e.text)
    if t == "boolean": return e.text == "true"
    if t == "null": return None
    return e.text or ""
data = sys.stdin.read().split("\n=====\n")
a = json.loads(data[0])
b = tree(ET.fromstring(data[1].encode()))
a["items"][0]["name"] = a["items"][0]["name"].replace("\x01", "\ufffd")
print("same" if a == b else "differ %r %r" % (a, b))
)";
    const quorvex::test::CommandResult result = quorvex::test::runPython(script, json + "\n=====\n" + xml);
    EXPECT_EQ(result.output, "same\n") << xml;
}

TEST(QuilbDocument, TreesStayTrees) {
    QUILB_rdoc* document = QUILB_rdoc_create_root();
    QUILB_rdoc_node* a = QUILB_rdoc_create_object(document);
    QUILB_rdoc_node* b = QUILB_rdoc_create_object(document);
    EXPECT_EQ(QUILB_rdoc_add_object(document, "a", a), 0);
    EXPECT_EQ(QUILB_rdoc_add_object(a, "b", b), 0);
    EXPECT_EQ(QUILB_rdoc_add_object(b, "a", a), -1);  // placed already
    EXPECT_EQ(QUILB_rdoc_add_object(a, "self", a), -1);
    EXPECT_EQ(QUILB_rdoc_add_object(b, "root", document), -1);
    QUILB_rdoc* other = QUILB_rdoc_create_root();
    EXPECT_EQ(QUILB_rdoc_add_object(document, "x", QUILB_rdoc_create_object(other)), -1);
    // An object that gets an element first is a list; a list takes no member.
    QUILB_rdoc_node* list = QUILB_rdoc_create_object(document);
    QUILB_rdoc_add_object(document, "l", list);
    EXPECT_EQ(QUILB_rdoc_add_integer(list, nullptr, 1), 0);
    EXPECT_EQ(QUILB_rdoc_add_integer(list, "n", 2), -1);
    EXPECT_EQ(QUILB_rdoc_add_integer(b, nullptr, 3), 0);
    EXPECT_EQ(QUILB_rdoc_add_integer(a, nullptr, 4), -1);  // a has members
    EXPECT_EQ(print(document, QUILB_RDOC_JSON), "{\"a\":{\"b\":[3]},\"l\":[1]}");
    EXPECT_EQ(print(other, QUILB_RDOC_XML),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><rdoc type=\"object\"></rdoc>");
    char* text = nullptr;
    EXPECT_EQ(QUILB_rdoc_print_opt(document, 3, &text, nullptr, 1), -1);
    EXPECT_EQ(QUILB_rdoc_print_opt(a, QUILB_RDOC_JSON, &text, nullptr, 1), -1);  // not a document
    QUILB_rdoc_destroy(document);
    QUILB_rdoc_destroy(other);
    QUILB_rdoc_destroy(nullptr);
}

}  // namespace
