#include "BasicNode.h"
#include "ExpatParser.h"
#include "HostileXml.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

namespace quorvex {
namespace xml {
namespace {

using Attributes = std::map<std::string, std::string>;

TEST(ExpatParserTest, BuildsTheTreeWithTextAndParents) {
    ExpatParser parser;
    const std::unique_ptr<INode> document = parser.parse("<a>1<b/>2</a>");
    ASSERT_TRUE(document);
    EXPECT_EQ("", document->getName());
    EXPECT_EQ("", document->getText());
    EXPECT_EQ(nullptr, document->getParent());
    ASSERT_EQ(1u, document->getChildCount());

    INode* a = document->getChild(0);
    EXPECT_EQ("a", a->getName());
    EXPECT_EQ("12", a->getText());
    EXPECT_EQ(document.get(), a->getParent());
    ASSERT_EQ(1u, a->getChildCount());
    EXPECT_EQ(nullptr, a->getChild(1));

    INode* b = a->getChild(0);
    EXPECT_EQ("b", b->getName());
    EXPECT_EQ("", b->getText());
    EXPECT_EQ(a, b->getParent());
    EXPECT_EQ(0u, b->getChildCount());
}

TEST(ExpatParserTest, KeepsWhiteSpaceReferencesAndLiteralNames) {
    ExpatParser parser;
    const std::string text =
        "<?xml version=\"1.0\"?>\n<!-- comment --><z:r xmlns:z=\"urn:z\" b=\"2\" a=\"x &amp; y\">\n"
        "  <z:c>&lt;&#233;<![CDATA[<raw>]]></z:c>\n</z:r>";
    const std::unique_ptr<INode> document = parser.parse(text);
    ASSERT_TRUE(document);
    INode* root = document->getChild(0);
    EXPECT_EQ("z:r", root->getName());
    EXPECT_EQ("\n  \n", root->getText());
    const Attributes expected = {{"a", "x & y"}, {"b", "2"}, {"xmlns:z", "urn:z"}};
    EXPECT_EQ(expected, root->getAttributes());
    EXPECT_EQ("z:c", root->getChild(0)->getName());
    EXPECT_EQ("<\xC3\xA9<raw>", root->getChild(0)->getText());
}

TEST(ExpatParserTest, RejectedDocumentsGiveNothingAndTheParserGoesOn) {
    const std::string invalid[] = {
        "",
        "<a>",
        "<a></b>",
        "<a/><b/>",
        "text only",
        "<a>\xC3</a>",       // truncated UTF-8 sequence
        "<a>\xFF\xFE</a>",   // bytes that are never UTF-8
        "<a x='1' x='2'/>",  // repeated attribute
        "<a>&undefined;</a>",
        nestedElements(100000),
    };
    ExpatParser parser;
    for (const std::string& text : invalid) {
        EXPECT_FALSE(parser.parse(text)) << text.substr(0, 40);
        const std::unique_ptr<INode> document = parser.parse("<ok/>");
        ASSERT_TRUE(document);
        EXPECT_EQ("ok", document->getChild(0)->getName());
    }
}

TEST(ExpatParserTest, NestingIsLimited) {
    ExpatParser parser;
    EXPECT_TRUE(parser.parse(nestedElements(kMaxElementDepth)));
    EXPECT_FALSE(parser.parse(nestedElements(kMaxElementDepth + 1)));
}

TEST(ExpatParserTest, EntityExpansionIsRefused) {
    ExpatParser parser;
    EXPECT_FALSE(parser.parse(billionLaughs()));
}

TEST(ExpatParserTest, ExternalEntitiesAreNotLoaded) {
    ExpatParser parser;
    const std::unique_ptr<INode> document =
        parser.parse("<!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><r>a&x;b</r>");
    ASSERT_TRUE(document);
    EXPECT_EQ("ab", document->getChild(0)->getText());
}

TEST(ExpatParserTest, TreeOutlivesTheParser) {
    std::unique_ptr<INode> document;
    {
        ExpatParser parser;
        document = parser.parse("<a><b>t</b></a>");
    }
    ASSERT_TRUE(document);
    EXPECT_EQ("t", document->getChild(0)->getChild(0)->getText());
}

TEST(ExpatParserTest, NamespaceModeMapsUrisToPrefixes) {
    ExpatParser parser("urn:default");
    parser.registerNamespace("urn:old", "x");
    parser.registerNamespace("urn:p", "p");  // replaces the earlier prefix of urn:p
    parser.registerNamespace("urn:p", "q");
    const std::unique_ptr<INode> document = parser.parse(
        "<root xmlns=\"urn:default\" xmlns:a=\"urn:p\" xmlns:u=\"urn:unknown\" plain=\"1\">"
        "<a:item local=\"2\" a:qualified=\"3\" u:other=\"4\"/>"
        "<u:thing local=\"5\"/>"
        "<plain xmlns=\"\"/>"
        "</root>");
    ASSERT_TRUE(document);
    INode* root = document->getChild(0);
    EXPECT_EQ("root", root->getName());
    EXPECT_EQ((Attributes{{"plain", "1"}}), root->getAttributes());
    ASSERT_EQ(3u, root->getChildCount());

    INode* item = root->getChild(0);
    EXPECT_EQ("q:item", item->getName());
    // An unqualified attribute takes its element's prefix; an attribute of an
    // unregistered namespace keeps the URI expat reports.
    const Attributes itemAttributes = {{"q:local", "2"}, {"q:qualified", "3"}, {"urn:unknown\x01other", "4"}};
    EXPECT_EQ(itemAttributes, item->getAttributes());

    INode* thing = root->getChild(1);
    EXPECT_EQ("urn:unknown\x01thing", thing->getName());
    EXPECT_EQ((Attributes{{"local", "5"}}), thing->getAttributes());
    EXPECT_EQ("plain", root->getChild(2)->getName());
}

TEST(BasicNodeTest, ConstructorsAndEditing) {
    const Attributes attributes = {{"k", "v"}};
    BasicNode node("n", attributes, "t");
    EXPECT_EQ("n", node.getName());
    EXPECT_EQ("t", node.getText());
    EXPECT_EQ(attributes, node.getAttributes());
    EXPECT_EQ("x", BasicNode("x").getName());
    EXPECT_EQ("y", BasicNode("x", "y").getText());

    node.setAttribute("k", "w");
    node.setAttribute("a", "b");
    EXPECT_EQ((Attributes{{"a", "b"}, {"k", "w"}}), node.getAttributes());
    node.setText("u");
    EXPECT_EQ("u", node.getText());

    node.addChild(nullptr);
    EXPECT_EQ(0u, node.getChildCount());
    auto child = std::make_shared<BasicNode>("c");
    node.addChild(child);
    EXPECT_EQ(1u, node.getChildCount());
    EXPECT_EQ(&node, child->getParent());
}

TEST(BasicNodeTest, ViewSharesTheOtherTreesChildrenWithoutOwningThem) {
    ExpatParser parser;
    std::unique_ptr<INode> document = parser.parse("<a k=\"v\">t<b/><c/></a>");
    ASSERT_TRUE(document);
    INode* a = document->getChild(0);
    {
        BasicNode view(*a);
        EXPECT_EQ("a", view.getName());
        EXPECT_EQ("t", view.getText());
        EXPECT_EQ(document.get(), view.getParent());
        EXPECT_EQ(a->getAttributes(), view.getAttributes());
        ASSERT_EQ(2u, view.getChildCount());
        EXPECT_EQ(a->getChild(0), view.getChild(0));
        EXPECT_EQ(a->getChild(1), view.getChild(1));
    }
    // The view is gone and the original children are still alive.
    EXPECT_EQ("c", a->getChild(1)->getName());
}

}  // namespace
}  // namespace xml
}  // namespace quorvex
