#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>

#include "TempDir.h"
#include "VBService.h"
#include "VBXml.h"
#include "WConfigManager.h"

namespace velbrooktest {
namespace {

// The first element child of the root (the element the readers get).
const xmlpp::Node* firstElement(const W::VBXml::Answer& answer) {
    for (const xmlpp::Node* child = W::VBXml::firstChild(answer.root()); child; child = W::VBXml::next(child))
        if (W::VBXml::isElement(child)) return child;
    return nullptr;
}

TEST(VBServiceAnswersTest, EntriesAreAttributesFirstThenTheFirstChildElement) {
    struct Case {
        const char* xml;
        const char* name;
        const char* value;
    };
    const Case cases[] = {
        {R"(<r><e port="443"><port>80</port></e></r>)", "port", "443"},
        {R"(<r><e name=""><name>vel_brook</name></e></r>)", "name", ""},
        {R"(<r><e><name>first</name><name>second</name></e></r>)", "name", "first"},
        {R"(<r><e><name/><name>second</name></e></r>)", "name", ""},
        {R"(<r><e><!--name--><name>element</name></e></r>)", "name", "element"},
        {R"(<r><e><other>x</other></e></r>)", "name", ""},
        {R"(<r><e x:name="ns" xmlns:x="urn:x"><name>plain</name></e></r>)", "name", "plain"},
        {R"(<r><e><name><b>bold</b>tail</name></e></r>)", "name", "tail"},
    };
    for (const Case& c : cases) {
        const W::VBXml::Answer answer(c.xml);
        EXPECT_EQ(W::VBService::getEntryContent(c.name, firstElement(answer)), c.value) << c.xml;
    }
    EXPECT_EQ(W::VBService::getEntryContent("name", nullptr), "");
}

TEST(VBServiceAnswersTest, StatusDescriptionAndErrorReaders) {
    const W::VBXml::Answer answer(
        R"(<rsp><result><stat>fail</stat><stat>ok</stat><desc>denied</desc></result>)"
        R"(<error code="17" desc="attr"><code>99</code><desc>child</desc></error>)"
        R"(<error><code>42</code><desc>only children</desc></error><result/></rsp>)");
    const xmlpp::Node* result = firstElement(answer);
    EXPECT_EQ(W::VBService::getReponseStatus(result), "fail");
    std::string stat = "stale";
    EXPECT_EQ(W::VBService::extractRespInfo(result, stat), "denied");
    EXPECT_EQ(stat, "fail");
    EXPECT_EQ(W::VBService::extractRespInfo(nullptr, stat), "");
    EXPECT_EQ(stat, "");

    const xmlpp::Node* withAttributes = W::VBXml::next(result);
    const xmlpp::Node* withChildren = W::VBXml::next(withAttributes);
    std::string code = "stale";
    EXPECT_EQ(W::VBService::extractErrorString(withAttributes, code), "attr");
    EXPECT_EQ(code, "17");
    EXPECT_EQ(W::VBService::extractErrorString(withChildren, code), "only children");
    EXPECT_EQ(code, "42");
    EXPECT_EQ(W::VBService::extractErrorString(nullptr, code), "");
    EXPECT_EQ(code, "");
    EXPECT_EQ(W::VBService::getReponseStatus(W::VBXml::next(withChildren)), "");
    EXPECT_EQ(W::VBService::getReponseStatus(nullptr), "");
}

TEST(VBServiceAnswersTest, AnAcceptedResultLoadsTheConfiguredCredentials) {
    quorvex::test::TempDir dir;
    ASSERT_TRUE(W::WConfigManager::getInstance()->load(dir.write("c.json", R"({"providers": {"Velbrook":
        {"app_id": "app", "AuthToken": "tok", "duid": "dev", "app_secret": "sec"}}})")));
    const W::WContentProvider provider("Velbrook", W::SERVICE_VELBROOK);
    W::VBService service("Velbrook", provider);
    const W::VBXml::Answer answer(
        R"(<rsp><result><![CDATA[x]]></result><data/><empty></empty><t>text</t></rsp>)");
    const xmlpp::Node* result = firstElement(answer);
    const xmlpp::Node* empty = W::VBXml::next(W::VBXml::next(result));
    const xmlpp::Node* textOnly = W::VBXml::next(empty);

    service.setUserCredential(empty, provider);
    EXPECT_FALSE(service.isLoggedIn());
    service.setUserCredential(textOnly, provider);
    EXPECT_TRUE(service.isLoggedIn());
    EXPECT_EQ(service.getAppID(), "app");
    EXPECT_EQ(service.getAuthToken(), "tok");
    EXPECT_EQ(service.getDUID(), "dev");
    EXPECT_EQ(service.getAppSecret(), "sec");
    service.setUserID("someone");
    service.setUserCredential(nullptr, provider);
    EXPECT_FALSE(service.isLoggedIn());
    EXPECT_EQ(service.getAppID() + service.getDUID() + service.getAppSecret() + service.getUserID(), "");
}

TEST(VBServiceAnswersTest, MalformedTextRaisesAStandardException) {
    EXPECT_THROW(W::VBXml::Answer("<rsp><result>"), std::exception);
    EXPECT_THROW(W::VBXml::Answer(""), std::exception);
    EXPECT_THROW(W::VBXml::Answer(R"(<!DOCTYPE r SYSTEM "http://127.0.0.1:1/x.dtd"><r>&ext;</r>)"),
                 std::exception);
}

// Every step of a walk is charged to the answer being read: the walk that
// takes one step more than the budget ends with std::length_error, an
// answer read within another's reading shares its budget, and the next
// answer has the whole budget again.
TEST(VBServiceAnswersTest, AnAnswersWalkEndsAtItsReadingBudget) {
    const uint64_t budget = 1000;
    const auto stepsUntilRefused = [](const W::VBXml::Answer& answer) {
        const xmlpp::Node* root = answer.root();
        uint64_t steps = 0;
        try {
            for (;;) {
                W::VBXml::firstChild(root);
                ++steps;
            }
        } catch (const std::length_error&) {
        }
        return steps;
    };
    {
        const W::VBXml::Answer answer("<rsp><data/></rsp>", budget);
        W::VBXml::firstChild(answer.root());
        const W::VBXml::Answer inner("<rsp/>");
        EXPECT_EQ(stepsUntilRefused(inner), budget - 1);
        EXPECT_THROW(W::VBXml::next(W::VBXml::firstChild(answer.root())), std::length_error);
    }
    const W::VBXml::Answer next("<rsp><data/></rsp>", budget);
    EXPECT_EQ(stepsUntilRefused(next), budget);
}

}  // namespace
}  // namespace velbrooktest
