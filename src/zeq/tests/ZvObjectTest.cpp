#include "ZvObject.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "JSONFormatter.h"
#include "LogRecorder.h"
#include "ZeqTestSupport.h"
#include "ZokaBridge.h"

namespace quorvex {
namespace zeq {
namespace {

using base::Variant;
using test::map;
using test::RecordingConnection;
using test::Widget;

// The root's sync before start: no library, so every value is null.
const char* const kRootSync =
    "ObjectSync zoka  {\"debug\":null,\"options\":null,\"started\":null,\"zelpUrl\":null}";

// A hub with a root, a synchronised connection and the objects a test
// attaches below "zoka".
class ZvObjectTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fixture.hub->init());
        fixture.stripSystemObjects();
        connection = fixture.connect("ui");
    }

    std::shared_ptr<Widget> attach(const std::string& name, const std::string& parent = "zoka") {
        auto widget = std::make_shared<Widget>(name);
        EXPECT_TRUE(fixture.hub->addObject(parent, widget));
        return widget;
    }
    // The responses written since the connection's sync.
    std::vector<std::string> sent() {
        std::vector<std::string> lines = connection->lines();
        lines.erase(lines.begin(), lines.begin() + 3);  // ObjectSyncStart, the root, ObjectSyncComplete
        return lines;
    }
    Variant handle(const std::shared_ptr<ZvObject>& object, const Variant& request) {
        return object->handleRequest(Request(request, 1));
    }

    test::HubFixture fixture;
    std::shared_ptr<RecordingConnection> connection;
};

TEST(ZvObjectTableTest, LookupFindsExactNamesOnly) {
    const ZvObject::PropertyInfo one[] = {{"only", 1}, {nullptr, 0}};
    test::Plain empty("empty");
    Widget widget("w");
    class Single : public ZvObject {
    public:
        explicit Single(const PropertyInfo* table) : ZvObject("single", table, nullptr) {}
    } single(one);

    EXPECT_EQ(-1, empty.findProperty("colour"));
    EXPECT_EQ(0, empty.propertyCount());
    EXPECT_EQ(0, empty.methodCount());
    EXPECT_EQ(0, single.findProperty("only"));
    EXPECT_EQ(-1, single.findProperty("onl"));
    EXPECT_EQ(-1, single.findProperty("only "));
    struct Case {
        const char* name;
        int property, method;
    } cases[] = {
        {"colour", 0, -1}, {"size", 1, -1}, {"title", 2, -1}, {"describe", -1, 0}, {"echo", -1, 1},
        {"fail", -1, 2},   {"pair", -1, 3}, {"", -1, -1},     {"colou", -1, -1},   {"zzz", -1, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.property, widget.findProperty(c.name)) << c.name;
        EXPECT_EQ(c.method, widget.findMethod(c.name)) << c.name;
    }
    EXPECT_EQ(3, widget.propertyCount());
    EXPECT_EQ(4, widget.methodCount());
}

TEST(ZvObjectTableTest, ArgumentNamesStopAtTheFirstNull) {
    EXPECT_TRUE(ZvObject::argumentNames(static_cast<const char*>(nullptr), "b").empty());
    const std::vector<const char*> one = ZvObject::argumentNames("a", static_cast<const char*>(nullptr), "c");
    ASSERT_EQ(1u, one.size());
    EXPECT_STREQ("a", one[0]);
    const std::vector<const char*> twenty =
        ZvObject::argumentNames("a1", "a2", "a3", "a4", "a5", "a6", "a7", "a8", "a9", "a10", "a11", "a12",
                                "a13", "a14", "a15", "a16", "a17", "a18", "a19", "a20");
    ASSERT_EQ(20u, twenty.size());
    EXPECT_STREQ("a20", twenty[19]);
}

TEST_F(ZvObjectTest, OwnMethodsComeBeforeTheBuiltInOnes) {
    auto widget = attach("w");
    EXPECT_EQ(Variant(true), handle(widget, map({{"object", "zoka.w"}, {"method", "describe"}})));
    EXPECT_EQ(std::vector<int>({Widget::Describe}), widget->calls());
    EXPECT_TRUE(sent().empty());
}

TEST_F(ZvObjectTest, MethodDispatchResultsAndErrors) {
    auto widget = attach("w");
    auto plain = std::make_shared<test::Plain>("plain");
    ASSERT_TRUE(fixture.hub->addObject("zoka", plain));
    struct Case {
        std::shared_ptr<ZvObject> object;
        Variant request;
        bool result;
        const char* log;
    } cases[] = {
        {widget, map({{"method", "echo"}, {"value", 5}}), true, ""},
        // An own method's result stands as it is.
        {widget, map({{"method", "fail"}}), false, ""},
        {widget, map({{"method", 5}}), false, "w has no method called 5\n"},
        {widget, map({{"method", "nothing"}}), false, "w has no method called nothing\n"},
        {plain, map({{"method", "describe"}}), true, ""},
        {plain, map({{"method", "sync"}}), true, ""},
    };
    for (const Case& c : cases) {
        test::ScopedRecordingSink log;
        Variant request = c.request;
        request["object"] = c.object->path();
        EXPECT_EQ(Variant(c.result), handle(c.object, request)) << request.toString();
        EXPECT_EQ(c.log, log->joined(TRACE_ZEQ)) << request.toString();
    }
}

TEST_F(ZvObjectTest, MissingArgumentsAreLoggedAndAnsweredWithTheirName) {
    auto widget = attach("w");
    test::ScopedRecordingSink log;
    EXPECT_EQ(Variant(false), handle(widget, map({{"object", "zoka.w"}, {"method", "echo"}})));
    EXPECT_EQ(Variant(false), handle(widget, map({{"object", "zoka.w"}, {"method", "propertyUpdate"}})));
    widget->missingArgumentAt(99, "x");
    widget->missingArgumentAt(0, nullptr);
    EXPECT_EQ(std::vector<std::string>({"Method zoka.w echo value", "Method zoka.w propertyUpdate properties",
                                        "Method zoka.w  x", "Method zoka.w describe null"}),
              sent());
    EXPECT_EQ(
        "No value in w.echo(...)\nNo properties in w.propertyUpdate(...)\n"
        "w has no method called propertyUpdate\nNo x in w.(...)\nNo  in w.describe(...)\n",
        log->joined(TRACE_ZEQ));
}

TEST_F(ZvObjectTest, PropertyRequests) {
    auto widget = attach("w");
    struct Case {
        Variant request;
        bool result;
        const char* sent;  // empty: nothing
        const char* log;
    } cases[] = {
        {map({{"property", "colour"}}), true, "PropertiesUpdate zoka.w  {\"colour\":\"red\"}", ""},
        {map({{"property", "colour"}, {"value", "blue"}}), true, "SetProperty zoka.w colour blue", ""},
        {map({{"property", "size"}, {"value", 9}}), true, "SetProperty zoka.w size 9", ""},
        {map({{"property", "size"}, {"value", "9"}}), false, "",
         "protocol error, Can't set property size(1) for object zoka.w to 1 (9)\n"},
        // Without "value" the setter sees null.
        {map({{"property", "size"}, {"value", Variant()}}), false, "",
         "protocol error, Can't set property size(1) for object zoka.w to 0 (null)\n"},
        {map({{"property", "title"},
              {"value",
               [] {
                   Variant v;
                   v["pin"] = "1234";
                   return v;
               }()}}),
         false, "",
         "protocol error, Can't set property title(2) for object zoka.w to 3 ({\"pin\":\"<hidden>\"})\n"},
        {map({{"property", "nope"}}), false, "", "protocol error, invalid property nope for object zoka.w\n"},
        {map({{"property", "nope"}, {"value", 1}}), false, "",
         "protocol error, invalid property nope for object zoka.w\n"},
    };
    size_t expectedCount = 0;
    for (const Case& c : cases) {
        test::ScopedRecordingSink log;
        Variant request = c.request;
        request["object"] = "zoka.w";
        EXPECT_EQ(Variant(c.result), handle(widget, request)) << request.toString();
        EXPECT_EQ(c.log, log->joined(TRACE_ZEQ)) << request.toString();
        const std::vector<std::string> lines = sent();
        if (*c.sent) ++expectedCount;
        ASSERT_EQ(expectedCount, lines.size()) << request.toString();
        if (*c.sent) {
            EXPECT_EQ(c.sent, lines.back());
        }
    }
}

TEST_F(ZvObjectTest, AFailingGetterStillAnswersTheReadWithAnEmptyUpdate) {
    auto widget = attach("w");
    widget->failingGetters = true;
    test::ScopedRecordingSink log;
    EXPECT_EQ(Variant(true), handle(widget, map({{"object", "zoka.w"}, {"property", "size"}})));
    EXPECT_EQ(std::vector<std::string>({"PropertiesUpdate zoka.w  {}"}), sent());
    EXPECT_EQ("Can't read property size from w\n", log->joined(TRACE_ZEQ));
}

TEST_F(ZvObjectTest, ConstructAndOtherKinds) {
    auto widget = attach("w");
    test::ScopedRecordingSink log;
    EXPECT_EQ(Variant(false), handle(widget, map({{"object", "zoka.w"}, {"construct", "thing"}})));
    EXPECT_EQ(Variant(false), handle(widget, map({{"object", "zoka.w"}})));
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ("Internal error. This should never happen\n", log->joined(TRACE_ZEQ));
}

TEST_F(ZvObjectTest, ConstructReplyIsTheNewChildsPropertiesAsAMessageMap) {
    class Factory : public test::Plain {
    public:
        Factory() : Plain("factory") {}
        std::shared_ptr<ZvObject> construct(const Request& request) override {
            return std::make_shared<Widget>(request.memberText("construct"));
        }
    };
    auto factory = std::make_shared<Factory>();
    ASSERT_TRUE(fixture.hub->addObject("zoka", factory));
    Variant reply = handle(factory, map({{"object", "zoka.factory"}, {"construct", "made"}}));
    reply.remove("time");
    EXPECT_EQ(R"({"object":"made","properties":{"colour":"red","size":3,"title":"Widget made"},"sync":false,)"
              R"("type":"PropertyUpdate"})",
              base::JSONFormatter().format(reply));
    EXPECT_TRUE(sent().empty());
}

TEST_F(ZvObjectTest, PropertyUpdateSendsOneUpdateForTheNamedProperties) {
    auto widget = attach("w");
    test::ScopedRecordingSink log;
    struct Case {
        const char* properties;
        const char* sent;
        const char* log;
    } cases[] = {
        {"colour|size", "PropertiesUpdate zoka.w  {\"colour\":\"red\",\"size\":3}", ""},
        {"title", "PropertiesUpdate zoka.w  {\"title\":\"Widget w\"}", ""},
        // Only whole names: abbreviations and empty pieces name nothing.
        {"col|size|", "PropertiesUpdate zoka.w  {\"size\":3}",
         "Invalid property 'col' in w.propertyUpdate(col|size|)\nInvalid property '' in "
         "w.propertyUpdate(col|size|)\n"},
        {"nothing", "PropertiesUpdate zoka.w  {}",
         "Invalid property 'nothing' in w.propertyUpdate(nothing)\n"},
    };
    for (const Case& c : cases) {
        test::ScopedRecordingSink caseLog;
        EXPECT_EQ(
            Variant(true),
            handle(widget,
                   map({{"object", "zoka.w"}, {"method", "propertyUpdate"}, {"properties", c.properties}})));
        EXPECT_EQ(c.sent, sent().back());
        EXPECT_EQ(c.log, caseLog->joined(TRACE_ZEQ));
    }
}

TEST_F(ZvObjectTest, PathsFollowTheTreeAndTheRegistryFollowsThePaths) {
    auto device = attach("device");
    auto sub = attach("sub", "zoka.device");
    auto leaf = attach("leaf", "zoka.device.sub");
    ZEQ& hub = *fixture.hub;
    EXPECT_EQ("", hub.root()->path());
    EXPECT_EQ("zoka.device", device->path());
    EXPECT_EQ("zoka.device.sub", sub->path());
    EXPECT_EQ("zoka.device.sub.leaf", leaf->path());
    EXPECT_EQ(leaf, hub.findObject("zoka.device.sub.leaf"));
    EXPECT_EQ(hub.root(), leaf->rootObject());

    device->setParent(std::shared_ptr<ZvObject>());
    EXPECT_EQ("", device->path());
    EXPECT_EQ("device.sub", sub->path());
    EXPECT_EQ("device.sub.leaf", leaf->path());
    for (const char* gone : {"zoka.device", "zoka.device.sub", "zoka.device.sub.leaf"})
        EXPECT_FALSE(hub.findObject(gone)) << gone;
    EXPECT_EQ(sub, hub.findObject("device.sub"));
    EXPECT_EQ(device, leaf->rootObject());
    EXPECT_EQ(0, hub.root()->childCount());

    // Attaching twice leaves one entry, at the end.
    auto other = attach("other");
    device->setParent(hub.root());
    device->setParent(hub.root());
    ASSERT_EQ(2, hub.root()->childCount());
    EXPECT_EQ(other, hub.root()->child(0));
    EXPECT_EQ(device, hub.root()->child(1));
    EXPECT_EQ("zoka.device.sub.leaf", leaf->path());
    EXPECT_EQ(leaf, hub.findObject("zoka.device.sub.leaf"));
}

TEST_F(ZvObjectTest, FindDescendantStartsWithTheObjectsOwnName) {
    auto device = attach("device");
    auto sub = attach("sub", "zoka.device");
    const std::shared_ptr<ZvObject> root = fixture.hub->root();
    struct Case {
        const char* path;
        std::shared_ptr<ZvObject> found;
    } cases[] = {
        {"zoka", root},     {"zoka.device", device},   {"zoka.device.sub", sub}, {"zok", nullptr},
        {"zoka.", nullptr}, {"device", nullptr},       {"zokaa", nullptr},       {"zoka.device.x", nullptr},
        {"", nullptr},      {"zoka..device", nullptr},
    };
    for (const Case& c : cases) EXPECT_EQ(c.found, root->findDescendant(c.path)) << c.path;
    EXPECT_EQ(sub, device->findDescendant("device.sub"));
    EXPECT_EQ(sub, sub->lookupObject("zoka.device.sub"));
}

TEST_F(ZvObjectTest, ReleasedParentsAndDestroyedObjectsLeaveTheRegistry) {
    auto parent = std::make_shared<test::Plain>("group");
    auto child = std::make_shared<Widget>("member");
    child->setParent(parent);
    ASSERT_TRUE(fixture.hub->addObject("zoka", parent));
    ASSERT_EQ(child, fixture.hub->findObject("zoka.group.member"));
    fixture.hub->removeObject("zoka.group");
    EXPECT_EQ("group.member", child->path());
    parent.reset();
    EXPECT_FALSE(child->parent());
    EXPECT_EQ("", child->path());
    EXPECT_FALSE(fixture.hub->findObject("group.member"));

    auto doomed = attach("doomed");
    auto inner = attach("inner", "zoka.doomed");
    std::weak_ptr<ZvObject> watch = inner;
    ASSERT_TRUE(fixture.hub->removeObject("zoka.doomed"));
    inner.reset();
    doomed.reset();
    EXPECT_TRUE(watch.expired());
    EXPECT_FALSE(fixture.hub->findObject("doomed.inner"));
}

TEST_F(ZvObjectTest, SyncSendsWhatTheConnectionAdmitsAndWalksEveryObject) {
    auto first = attach("first");
    auto plain = std::make_shared<test::Plain>("plain");
    ASSERT_TRUE(fixture.hub->addObject("zoka", plain));
    auto second = attach("second", "zoka.plain");
    auto only = std::make_shared<RecordingConnection>("only", std::set<std::string>{"zoka.plain.second"});
    auto notFirst = std::make_shared<RecordingConnection>("notFirst", std::set<std::string>{},
                                                          std::set<std::string>{"zoka.first"});
    fixture.hub->root()->sync(only, false);
    fixture.hub->root()->sync(notFirst, false);
    // Both syncs reach the unsynchronised connections only through the hub,
    // so they are seen here by what the hub delivered to the ui connection:
    // nothing, since it is synchronised and drops ObjectSync messages.
    EXPECT_TRUE(sent().empty());

    fixture.hub->addEventConnection(only);
    fixture.hub->addEventConnection(notFirst);
    EXPECT_EQ(
        std::vector<std::string>(
            {"ObjectSyncStart  ObjectSyncStart null",
             "ObjectSync zoka.plain.second  {\"colour\":\"red\",\"size\":3,\"title\":\"Widget second\"}",
             "ObjectSyncComplete  ObjectSyncComplete null"}),
        only->lines());
    EXPECT_EQ(
        std::vector<std::string>(
            {"ObjectSyncStart  ObjectSyncStart null", kRootSync,
             "ObjectSync zoka.plain.second  {\"colour\":\"red\",\"size\":3,\"title\":\"Widget second\"}",
             "ObjectSyncComplete  ObjectSyncComplete null"}),
        notFirst->lines());

    // As updates they go to every connection; objects without values send
    // nothing.
    fixture.hub->root()->sync(nullptr, true);
    EXPECT_EQ(
        std::vector<std::string>(
            {"PropertiesUpdate zoka  {\"debug\":null,\"options\":null,\"started\":null,\"zelpUrl\":null}",
             "PropertiesUpdate zoka.first  {\"colour\":\"red\",\"size\":3,\"title\":\"Widget first\"}",
             "PropertiesUpdate zoka.plain.second  {\"colour\":\"red\",\"size\":3,\"title\":\"Widget "
             "second\"}"}),
        sent());
}

TEST_F(ZvObjectTest, SyncOfAnObjectWhoseGettersFailSendsNothingAndLogsEachProperty) {
    auto widget = attach("w");
    widget->failingGetters = true;
    test::ScopedRecordingSink log;
    widget->sync(nullptr, true);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(
        "Can't read property colour from w\nCan't read property size from w\nCan't read property title from "
        "w\n",
        log->joined(TRACE_ZEQ));
    auto plain = std::make_shared<test::Plain>("plain");
    ASSERT_TRUE(fixture.hub->addObject("zoka", plain));
    plain->sync(nullptr, true);
    plain->sendPropertyUpdate({});
    EXPECT_EQ(std::vector<std::string>({"PropertiesUpdate zoka.plain  {}"}), sent());
}

TEST_F(ZvObjectTest, RecursivePropertyMapNestsChildrenByName) {
    auto widget = attach("w");
    attach("size", "zoka.w");
    attach("extra", "zoka.w");
    const Variant values(widget->propertyMap(true));
    EXPECT_EQ(R"({"colour":"red","extra":{"colour":"red","size":3,"title":"Widget extra"},)"
              R"("size":{"colour":"red","size":3,"title":"Widget size"},"title":"Widget w"})",
              values.toString());
}

TEST_F(ZvObjectTest, DescribeTakesTheFirstObjectOfEachClassWithItsSubtree) {
    auto holder = std::make_shared<test::Plain>("holder");
    ASSERT_TRUE(fixture.hub->addObject("zoka", holder));
    attach("one", "zoka.holder");
    attach("inner", "zoka.holder.one");
    attach("two", "zoka.holder");
    EXPECT_EQ(Variant(true), handle(holder, map({{"object", "zoka.holder"}, {"method", "describe"}})));
    const std::vector<Response> written = connection->written();
    ASSERT_EQ(4u, written.size());
    EXPECT_EQ("describe", written[3].name);
    EXPECT_EQ("zoka.holder", written[3].object);
    const Variant::Array& descriptions = written[3].data.array();
    ASSERT_EQ(2u, descriptions.size());
    EXPECT_EQ(
        R"({"methods":[{"name":"describe"},{"arguments":[{"name":"properties"}],"name":"propertyUpdate",)"
        R"("required":false},{"name":"sync"}],"name":"zoka.holder","properties":[]})",
        descriptions[0].toString());
    EXPECT_EQ(
        R"({"methods":[{"name":"describe"},{"arguments":[{"name":"value"}],"name":"echo","required":false},)"
        R"({"name":"fail"},{"arguments":[{"name":"first"},{"name":"second"}],"name":"pair","required":false},)"
        R"({"name":"describe"},{"arguments":[{"name":"properties"}],"name":"propertyUpdate","required":false},)"
        R"({"name":"sync"}],"name":"zoka.holder.one","properties":[{"flags":3,"index":0,"name":"colour"},)"
        R"({"flags":3,"index":1,"name":"size"},{"flags":1,"index":2,"name":"title"}]})",
        descriptions[1].toString());
}

TEST_F(ZvObjectTest, DescribeSendsOnlyAfterReleasingTheTreeLock) {
    // A connection whose write changes the tree: under a read hold that
    // write would wait for ever.
    auto holder = std::make_shared<test::Plain>("holder");
    ASSERT_TRUE(fixture.hub->addObject("zoka", holder));
    auto moved = attach("moved");
    connection->onWrite([&](const Response& response) {
        if (response.name == "describe") moved->setParent(holder);
    });
    auto done = std::async(std::launch::async, [&] { holder->describe(); });
    ASSERT_EQ(std::future_status::ready, done.wait_for(std::chrono::seconds(20)));
    EXPECT_EQ("zoka.holder.moved", moved->path());
}

}  // namespace
}  // namespace zeq
}  // namespace quorvex
