// The script object "scene" through hub requests: its properties, redraw
// areas, and pictures of a real screen on the private X server, decoded
// by python3 independently of the engine's own PNG reader.
#include "ScreenBridge.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "BridgeHarness.h"
#include "DebugFlags.h"
#include "ProcessRunner.h"
#include "SurfaceDecoder.h"
#include "WaitFor.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace {

using base::Variant;
using test::BridgeHarness;

// Reads a PNG data URI on standard input (8-bit RGB or RGBA, any filter)
// and prints "w h" then "r g b a" for each "x,y" argument.
const char* const kPngPixels = R"PY(
import base64, struct, sys, zlib
uri = sys.stdin.read().strip()
prefix = "data:image/png;base64,"
assert uri.startswith(prefix), uri[:40]
data = base64.b64decode(uri[len(prefix):], validate=True)
assert data[:8] == b"\x89PNG\r\n\x1a\n"
pos, idat, header = 8, b"", None
while pos < len(data):
    length, kind = struct.unpack(">I4s", data[pos:pos + 8])
    body = data[pos + 8:pos + 8 + length]
    assert zlib.crc32(kind + body) == struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])[0]
    if kind == b"IHDR":
        header = struct.unpack(">IIBBBBB", body)
    elif kind == b"IDAT":
        idat += body
    pos += 12 + length
width, height, depth, colour = header[:4]
assert depth == 8 and colour in (2, 6), header
channels = 4 if colour == 6 else 3
raw = zlib.decompress(idat)
stride = width * channels
rows, previous, offset = [], bytearray(stride), 0
for y in range(height):
    kind = raw[offset]
    line = bytearray(raw[offset + 1:offset + 1 + stride])
    offset += 1 + stride
    for i in range(stride):
        a = line[i - channels] if i >= channels else 0
        b = previous[i]
        c = previous[i - channels] if i >= channels else 0
        if kind == 1: line[i] = (line[i] + a) & 255
        elif kind == 2: line[i] = (line[i] + b) & 255
        elif kind == 3: line[i] = (line[i] + (a + b) // 2) & 255
        elif kind == 4:
            p = a + b - c
            pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
            line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
    rows.append(line)
    previous = line
print(width, height)
for point in sys.argv[1:]:
    x, y = map(int, point.split(","))
    px = rows[y][x * channels:(x + 1) * channels]
    print(*(list(px) + ([255] if channels == 3 else [])))
)PY";

struct Pixel {
    int r, g, b, a;
};

class ScreenBridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        SurfaceDecoder::cleanup();
        SurfaceDecoder::createDecoders(false);
        ASSERT_TRUE(harness.hub.hub->addObject("zoka", parent));
        ASSERT_TRUE(harness.hub.hub->addObject("zoka.velmar", scene));
    }
    void TearDown() override { SurfaceDecoder::cleanup(); }

    Variant property(const char* name) {
        Variant value;
        EXPECT_TRUE(scene->getProperty(scene->findProperty(name), &value));
        return value;
    }
    static Variant withId(const Variant& id) {
        Variant arguments;
        arguments["id"] = id;
        return arguments;
    }
    // The screen after at least one frame of the animation thread.
    void waitForFrame() {
        quorvex::test::waitFor([&] { return harness.screen->frames() > 0; });
        ASSERT_GT(harness.screen->frames(), 0u);
    }
    // The next "grab" event after response number from.
    Variant nextGrab(size_t from) {
        const zeq::Response response = harness.connection->waitFor(
            [](const zeq::Response& r) { return r.type == zeq::MessageType::Event && r.name == "grab"; },
            30000, from);
        EXPECT_EQ(zeq::MessageType::Event, response.type) << "no grab event";
        EXPECT_EQ("zoka.velmar.scene", response.object);
        return response.data;
    }
    std::vector<Pixel> decode(const std::string& uri, const std::vector<std::string>& points, int* width,
                              int* height) {
        const quorvex::test::CommandResult result = quorvex::test::runPython(kPngPixels, uri, points);
        EXPECT_EQ(0, result.exitCode) << result.output;
        std::istringstream in(result.output);
        in >> *width >> *height;
        std::vector<Pixel> pixels(points.size());
        for (Pixel& p : pixels) in >> p.r >> p.g >> p.b >> p.a;
        return pixels;
    }

    BridgeHarness harness;
    std::shared_ptr<zeq::test::Plain> parent = std::make_shared<zeq::test::Plain>("velmar");
    std::shared_ptr<ScreenBridge> scene = std::make_shared<ScreenBridge>(harness.screen);
};

TEST_F(ScreenBridgeTest, SizeAndRootWidget) {
    EXPECT_EQ(Variant(1280), property("width"));
    EXPECT_EQ(Variant(720), property("height"));
    EXPECT_TRUE(property("widget").isNull());

    auto first = Widget::create();
    auto second = Widget::create();
    // Writes by the script: an id, a decimal text, -1 (the current root), an
    // id no widget has, values that do not convert (taken as 0).
    struct Case {
        Variant value;
        std::shared_ptr<Widget> root;
    } cases[] = {
        {Variant(first->id()), first}, {Variant(std::to_string(second->id())), second},
        {Variant(-1), second},         {Variant(987654), nullptr},
        {Variant(first->id()), first}, {Variant("not a number"), nullptr},
        {Variant(first->id()), first}, {Variant(), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.toString());
        EXPECT_TRUE(harness.process(BridgeHarness::set("zoka.velmar.scene", "widget", c.value)).boolean());
        EXPECT_EQ(c.root, harness.screen->root());
        EXPECT_EQ(c.root ? Variant(c.root->id()) : Variant(), property("widget"));
    }

    // The size is the screen's own.
    const std::string log = quorvex::test::loggedDuring([&] {
        EXPECT_FALSE(harness.process(BridgeHarness::set("zoka.velmar.scene", "width", 10)).boolean());
    });
    EXPECT_NE(std::string::npos, log.find("Can't set property width")) << log;
    EXPECT_EQ(Variant(1280), property("width"));
}

TEST_F(ScreenBridgeTest, AGrabIsAPngOfTheScreenSentAsAnEventFromTheAnimationThread) {
    auto root = Widget::create();
    root->setRect(0, 0, 1280, 720);
    root->setBackgroundColor(Color{255, 0, 0, 255});
    auto box = Widget::create();
    box->setRect(100, 50, 200, 100);
    box->setBackgroundColor(Color{0, 0, 255, 255});
    root->addChild(box);
    harness.process(BridgeHarness::set("zoka.velmar.scene", "widget", root->id()));
    waitForFrame();

    const size_t from = harness.connection->writeCount();
    // The id as decimal text comes back as the integer.
    EXPECT_TRUE(harness.process(BridgeHarness::method("zoka.velmar.scene", "grab", withId("7"))).isNull());
    const Variant grab = nextGrab(from);
    EXPECT_EQ(Variant(7), grab["id"]);
    const std::string uri = grab["data"].stringValue();
    ASSERT_EQ(0u, uri.rfind("data:image/png;base64,", 0));
    EXPECT_EQ(0u, (uri.size() - 22) % 4);
    int width = 0;
    int height = 0;
    const std::vector<Pixel> pixels =
        decode(uri, {"10,10", "150,100", "299,149", "300,149", "1279,719"}, &width, &height);
    EXPECT_EQ(1280, width);
    EXPECT_EQ(720, height);
    const Pixel expected[] = {
        {255, 0, 0, 255}, {0, 0, 255, 255}, {0, 0, 255, 255}, {255, 0, 0, 255}, {255, 0, 0, 255}};
    for (size_t i = 0; i < pixels.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(expected[i].r, pixels[i].r, 2);
        EXPECT_NEAR(expected[i].g, pixels[i].g, 2);
        EXPECT_NEAR(expected[i].b, pixels[i].b, 2);
        EXPECT_NEAR(expected[i].a, pixels[i].a, 2);
    }
}

TEST_F(ScreenBridgeTest, GrabWithoutARootOrWithoutAnId) {
    // An encoder that gave nothing leaves the prefix alone.
    EXPECT_EQ("data:image/png;base64,", ScreenBridge::pngDataUri({}));
    EXPECT_EQ("data:image/png;base64,AAH/+g==", ScreenBridge::pngDataUri({0, 1, 255, 250}));

    // No root: the event carries the id alone.
    size_t from = harness.connection->writeCount();
    harness.post(BridgeHarness::method("zoka.velmar.scene", "grab", withId(3)));
    const Variant grab = nextGrab(from);
    EXPECT_EQ(Variant(3), grab["id"]);
    EXPECT_EQ(1u, grab.size()) << grab.toString();

    // No usable id: the missing argument is reported and no picture sent.
    for (const Variant& arguments : {Variant(Variant::StringMap()), withId(Variant()), withId("seven")}) {
        SCOPED_TRACE(arguments.toString());
        from = harness.connection->writeCount();
        quorvex::test::ScopedRecordingSink log;
        harness.post(BridgeHarness::method("zoka.velmar.scene", "grab", arguments));
        ASSERT_TRUE(BridgeHarness::flushAnimation());
        EXPECT_TRUE(log->waitForText("No id in scene.grab(...)", 1, 30000)) << log->lines();
        const zeq::Response error = harness.connection->waitFor(
            [](const zeq::Response& r) { return r.type == zeq::MessageType::Method && r.name == "grab"; },
            30000, from);
        EXPECT_EQ(Variant("id"), error.data);
        EXPECT_TRUE(harness.events("grab", from).empty());
    }
}

TEST_F(ScreenBridgeTest, UpdateMarksTheWholeScreenOrTheVisiblePartOfAWidget) {
    auto root = Widget::create();
    root->setRect(0, 0, 1280, 720);
    auto clipper = Widget::create();
    clipper->setRect(100, 100, 50, 50);
    clipper->setClip(true);
    root->addChild(clipper);
    auto inner = Widget::create();
    inner->setRect(30, 30, 40, 40);  // half of it sticks out of the clipper
    clipper->addChild(inner);
    harness.process(BridgeHarness::set("zoka.velmar.scene", "widget", root->id()));
    waitForFrame();
    ASSERT_TRUE(BridgeHarness::flushAnimation());

    // The screen names each area it is asked to draw again in its render
    // log.
    DebugFlags::debugScreenRender = true;
    struct Case {
        Variant arguments;
        const char* area;
    } cases[] = {
        {Variant(Variant::StringMap()), "[0,0+1280x720]"},
        {withId(inner->id()), "[130,130+20x20]"},
        {withId(std::to_string(clipper->id())), "[100,100+50x50]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.toString());
        const std::string log = quorvex::test::loggedDuring([&] {
            EXPECT_TRUE(
                harness.process(BridgeHarness::method("zoka.velmar.scene", "update", c.arguments)).boolean());
        });
        EXPECT_NE(std::string::npos, log.find(std::string(c.area) + " (N/A)")) << log;
    }
    // An id without a living widget does nothing, and is no error.
    const std::string log = quorvex::test::loggedDuring([&] {
        EXPECT_TRUE(
            harness.process(BridgeHarness::method("zoka.velmar.scene", "update", withId(424242))).boolean());
    });
    DebugFlags::debugScreenRender = false;
    EXPECT_EQ(std::string::npos, log.find("UPDATE(")) << log;
}

}  // namespace
}  // namespace velmar
}  // namespace application
}  // namespace quorvex
