#include "ConfigData.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ConfigurationSandbox.h"
#include "ExpatSupport.h"
#include "HostileXml.h"
#include "LogRecorder.h"
#include "Resources.h"

namespace quorvex {
namespace base {
namespace {

std::string parsed(const std::string& xml) {
    ConfigData config;
    EXPECT_TRUE(config.parse(DataBuffer(xml), "case.xml")) << xml;
    return config.variant().toString();
}

TEST(ConfigDataTest, MapsElementsAndTextOntoTheTree) {
    struct Case {
        const char* xml;
        const char* tree;  // JSON text; a string document gives its text
    } cases[] = {
        // Wrappers are transparent at any depth; other roots are keys.
        {"<config_root><a>1</a><b>x</b></config_root>", R"({"a":"1","b":"x"})"},
        {"<config_data><a>1</a></config_data>", R"({"a":"1"})"},
        {"<settings><a>1</a></settings>", R"({"settings":{"a":"1"}})"},
        {"<config_root><config_data><a>1</a></config_data><b><config_data><c>2</c></config_data></b></"
         "config_root>",
         R"({"a":"1","b":{"c":"2"}})"},
        // The later of two siblings wins, whatever either held.
        {"<config_root><a><b>1</b></a><a>text</a></config_root>", R"({"a":"text"})"},
        {"<config_root><a>t</a><a><b>1</b></a></config_root>", R"({"a":{"b":"1"}})"},
        // Attributes are ignored; no content is null; numbers stay text.
        {R"(<config_root><a x="1" y="2"/><n>42</n></config_root>)", R"({"a":null,"n":"42"})"},
        // The blank first piece is dropped, later pieces are kept untrimmed.
        {"<config_root><a>\n  word\n</a></config_root>", R"({"a":"  word\n"})"},
        {"<config_root><a> \n \n</a></config_root>", R"({"a":null})"},
        // Text after a child is dropped; text before one swallows the
        // children's text and skips the elements.
        {"<config_root><a><b>1</b>tail</a></config_root>", R"({"a":{"b":"1"}})"},
        {"<config_root><a>head<b>in</b>more<c><d>deep</d></c></a><e>2</e></config_root>",
         R"({"a":"headinmoredeep","e":"2"})"},
        {"<config_root>lead<a>1</a><b>2</b></config_root>", "lead12"},
        {"<config_root><a>1</a>tail</config_root>", R"({"a":"1"})"},
        // Legacy names, at any depth; the later of old and new name wins.
        {"<config_root><server_url>u1</server_url><zelp_url>u2</zelp_url></config_root>",
         R"({"zelp_url":"u2"})"},
        {"<config_root><zelp_url>u2</zelp_url><server_url>u1</server_url></config_root>",
         R"({"zelp_url":"u1"})"},
        {"<config_root><x><browser_cert>c</browser_cert><server_ca_file>ca</server_ca_file>"
         "<persistent_storage_path>p</persistent_storage_path></x></config_root>",
         R"({"x":{"cache_path":"p","ui_cert":"c","zelp_cert":"ca"}})"},
        // No namespace processing: the prefix stays in the key.
        {R"(<config_root><ns:a xmlns:ns="urn:x">1</ns:a></config_root>)", R"({"ns:a":"1"})"},
        // Comments and processing instructions leave no trace.
        {"<?xml version=\"1.0\"?><!-- c --><config_root><?pi x?><a>1<!-- c -->2</a></config_root>",
         R"({"a":"12"})"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.tree, parsed(c.xml)) << c.xml;
}

TEST(ConfigDataTest, RejectsEmptyAndMalformedDocuments) {
    ConfigurationSandbox sandbox;
    test::ScopedRecordingSink log;
    const std::string empty = sandbox.data.write("empty.xml", "");
    const std::string blanks = sandbox.data.write("blanks.xml", "  \n ");
    const std::string unclosed = sandbox.data.write("unclosed.xml", "<config_root><a>1</a>");

    ConfigData config;
    EXPECT_FALSE(config.load(empty));
    EXPECT_FALSE(config.load(sandbox.data.path() + "/missing.xml"));
    EXPECT_TRUE(log->texts(TRACE_CONFIGDATA).empty());

    EXPECT_FALSE(config.load(blanks));
    EXPECT_FALSE(config.load(unclosed));
    // What was built before an error stays.
    EXPECT_EQ(R"({"a":"1"})", config.variant().toString());
    EXPECT_FALSE(config.parse(DataBuffer(std::string("<b>")), ""));
    EXPECT_EQ(R"({"a":"1","b":null})", config.variant().toString());
    const std::vector<std::string> messages = log->texts(TRACE_CONFIGDATA);
    ASSERT_EQ(3u, messages.size());
    EXPECT_EQ("Error (no element found) parsing " + blanks, messages[0]);
    EXPECT_EQ("Error (no element found) parsing " + unclosed, messages[1]);
    EXPECT_EQ("Error (no element found) parsing *data*", messages[2]);
    for (const Log::Message& record : log->records()) EXPECT_EQ(Log::Error, record.level);
}

// Nesting ends where the other XML readers end it, wrappers counted: a
// deeper document is an aborted parse, however deep it goes.
TEST(ConfigDataTest, NestingIsLimited) {
    test::ScopedRecordingSink log;
    const auto wrapped = [](int depth) {
        return "<config_root>" + xml::nestedElements(depth - 1) + "</config_root>";
    };
    ConfigData config;
    EXPECT_TRUE(config.parse(DataBuffer(wrapped(xml::kMaxElementDepth)), "deep.xml"));
    ConfigData deeper;
    EXPECT_FALSE(deeper.parse(DataBuffer(wrapped(xml::kMaxElementDepth + 1)), "deeper.xml"));
    ConfigData deepest;
    EXPECT_FALSE(deepest.parse(DataBuffer(xml::nestedElements(200000)), "deepest.xml"));
    EXPECT_EQ((std::vector<std::string>{"Error (parsing aborted) parsing deeper.xml",
                                        "Error (parsing aborted) parsing deepest.xml"}),
              log->texts(TRACE_CONFIGDATA));
}

TEST(ConfigDataTest, SecondLoadMerges) {
    ConfigurationSandbox sandbox;
    ConfigData config;
    ASSERT_TRUE(config.load(sandbox.data.write("one.xml", "<config_root><a>1</a><b>1</b></config_root>")));
    ASSERT_TRUE(config.load(sandbox.data.write("two.xml", "<config_root><b>2</b><c>2</c></config_root>")));
    EXPECT_EQ(R"({"a":"1","b":"2","c":"2"})", config.variant().toString());
}

// Included files live in the data folder and are named relative to it.
TEST(ConfigDataTest, IncludesMergeTopLevelEntries) {
    ConfigurationSandbox sandbox;
    const test::TempDir& data = sandbox.data;
    data.write("inc.xml",
               "<config_root><b>from-inc</b><c>inc-c</c><server_url>legacy</server_url></config_root>");
    data.write("other.xml", "<config_root><d><e>deep</e></d></config_root>");
    data.write("nested.xml", "<config_root><n>nested</n><include>other.xml</include></config_root>");
    data.write("bad.xml", "<config_root><lost>1</lost>");
    data.write("root.xml", "<solo>1</solo>");
    std::filesystem::create_directories(data.path() + "/$ZVTEST_UNSET_DIR");
    data.write("$ZVTEST_UNSET_DIR/inc.xml", "<config_root><u>as written</u></config_root>");
    sandbox.environment.set("ZVTEST_INCLUDE_DIR", data.path());
    sandbox.environment.unset("ZVTEST_UNSET_DIR");

    struct Case {
        const char* xml;
        const char* tree;
        const char* logged;  // the one message expected, or none
    } cases[] = {
        // Included entries count at the include's end tag.
        {"<config_root><a>1</a><c>before</c><include>inc.xml</include><b>after</b></config_root>",
         R"({"a":"1","b":"after","c":"inc-c","zelp_url":"legacy"})", nullptr},
        {"<config_root><x><include>other.xml</include></x></config_root>", R"({"x":{"d":{"e":"deep"}}})",
         nullptr},
        {"<config_root><include>inc.xml</include><include>nested.xml</include></config_root>",
         R"({"b":"from-inc","c":"inc-c","d":{"e":"deep"},"n":"nested","zelp_url":"legacy"})", nullptr},
        {"<config_root><include>root.xml</include></config_root>", R"({"solo":"1"})", nullptr},
        {"<config_root><include>$ZVTEST_INCLUDE_DIR/other.xml</include></config_root>",
         R"({"d":{"e":"deep"}})", nullptr},
        {"<config_root><include>$ZVTEST_UNSET_DIR/inc.xml</include></config_root>", R"({"u":"as written"})",
         nullptr},
        // Missing files and names with blanks around them merge nothing, silently.
        {"<config_root><a>1</a><include>missing.xml</include></config_root>", R"({"a":"1"})", nullptr},
        {"<config_root><a>1</a><include> inc.xml </include></config_root>", R"({"a":"1"})", nullptr},
        {"<config_root><a>1</a><include/></config_root>", R"({"a":"1"})", nullptr},
        // A malformed include is reported and merges nothing; the outer file loads.
        {"<config_root><a>1</a><include>bad.xml</include></config_root>", R"({"a":"1"})",
         "Error (no element found) parsing bad.xml"},
    };
    for (const Case& c : cases) {
        test::ScopedRecordingSink log;
        ConfigData config;
        EXPECT_TRUE(config.load(data.write("main.xml", c.xml))) << c.xml;
        EXPECT_EQ(c.tree, config.variant().toString()) << c.xml;
        const std::vector<std::string> messages = log->texts(TRACE_CONFIGDATA);
        EXPECT_EQ(c.logged ? std::vector<std::string>{c.logged} : std::vector<std::string>{}, messages)
            << c.xml;
    }
}

TEST(ConfigDataTest, IncludeLoopsAreReportedAndSkipped) {
    ConfigurationSandbox sandbox;
    const test::TempDir& data = sandbox.data;
    data.write("self.xml", "<config_root><a>1</a><include>self.xml</include><b>2</b></config_root>");
    data.write("p.xml", "<config_root><p>1</p><include>q.xml</include></config_root>");
    data.write("q.xml", "<config_root><q>1</q><include>p.xml</include></config_root>");
    data.write("loop.xml", "<config_root><l>1</l><include>alias.xml</include></config_root>");
    std::filesystem::create_symlink(data.path() + "/loop.xml", data.path() + "/alias.xml");

    struct Case {
        const char* file;
        const char* tree;
        const char* logged;
    } cases[] = {
        {"self.xml", R"({"a":"1","b":"2"})", "Skipping include of self.xml: it includes itself"},
        {"p.xml", R"({"p":"1","q":"1"})", "Skipping include of p.xml: it includes itself"},
        // Another name of the same file is the same file.
        {"loop.xml", R"({"l":"1"})", "Skipping include of alias.xml: it includes itself"},
    };
    for (const Case& c : cases) {
        test::ScopedRecordingSink log;
        ConfigData config;
        EXPECT_TRUE(config.load(c.file)) << c.file;
        EXPECT_EQ(c.tree, config.variant().toString()) << c.file;
        EXPECT_EQ(std::vector<std::string>{c.logged}, log->texts(TRACE_CONFIGDATA)) << c.file;
    }

    // A file may still be included twice when neither includes the other.
    data.write("twice.xml",
               "<config_root><x><include>q0.xml</include></x><y><include>q0.xml</include></y></config_root>");
    data.write("q0.xml", "<config_root><v>1</v></config_root>");
    ConfigData config;
    EXPECT_TRUE(config.load("twice.xml"));
    EXPECT_EQ(R"({"x":{"v":"1"},"y":{"v":"1"}})", config.variant().toString());
}

TEST(ConfigDataTest, IncludesCompiledInResources) {
    ConfigurationSandbox sandbox;
    static const unsigned char included[] = "<config_root><r>resource</r></config_root>";
    static const unsigned char outer[] = "<config_root><include>res/inc.xml</include></config_root>";
    resources::add("res/inc.xml", "test", included, included + sizeof included - 1);
    resources::add("res/outer.xml", "test", outer, outer + sizeof outer - 1);
    ConfigData config;
    EXPECT_TRUE(config.load(sandbox.data.path() + "/res/outer.xml"));
    EXPECT_EQ(R"({"r":"resource"})", config.variant().toString());
    resources::clear();
}

}  // namespace
}  // namespace base
}  // namespace quorvex
