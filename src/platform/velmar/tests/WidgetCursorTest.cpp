// The text cursor of a widget drawn by the screen's render pass (Mesa's
// GL, pixels read back as a viewer sees them) and blinked by its timer on
// a real UI loop whose clock the test moves.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "Animation.h"
#include "CursorTimer.h"
#include "LogRecorder.h"
#include "SceneHarness.h"
#include "Screen.h"
#include "Style.h"
#include "TextFonts.h"
#include "TraceArea.h"
#include "UiLoop.h"
#include "WaitFor.h"
#include "Widget.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace {

constexpr int32_t kCursorScreenWidth = 1280;
constexpr int32_t kCursorScreenHeight = 720;
const Color kCursorBackground{255, 255, 255, 255};
const Color kCursor{255, 0, 0, 255};

class WidgetCursorTest : public ::testing::Test {
protected:
    void SetUp() override {
        screen = std::make_shared<Screen>(kCursorScreenWidth, kCursorScreenHeight, Rect{0, 0, kCursorScreenWidth, kCursorScreenHeight});
        Widget::setScreenRect(screen->getRect());
        Widget::setScreenUpdate([this](const Rect& area, const std::shared_ptr<Widget>& widget) {
            screen->update(area, widget);
        });
        auto root = Widget::create();
        root->setRect(0, 0, kCursorScreenWidth, kCursorScreenHeight);
        root->setBackgroundColor(kCursorBackground);
        screen->setRoot(root);
        field = Widget::create();
        field->setRect(100, 100, 400, 80);
        field->setPadding(5, 7, 0, 0, 0);
        field->setTextStyle(cursorStyle(500));
        field->addListener(reports);
        root->addChild(field);
    }
    void TearDown() override {
        field.reset();
        Widget::setScreenUpdate(nullptr);
        screen->releaseWidgets();
        screen.reset();
    }

    // Black text with a visible red cursor 3 pixels wide, lines 24 high.
    static std::shared_ptr<Style> cursorStyle(int32_t interval) {
        auto style = test::textStyle(20);
        style->setLineHeight(24);
        style->cursor.visible = true;
        style->cursor.color = kCursor;
        style->cursor.width = 3;
        style->cursor.interval = interval;
        return style;
    }
    void restyle(const std::function<void(Style&)>& change) {
        auto next = std::make_shared<Style>(*std::static_pointer_cast<Style>(field->textStyle()));
        change(*next);
        next->styleKey.clear();
        field->setTextStyle(next);
    }

    // Renders, then the box of the pixels of one colour within the field
    // (empty when none).
    Rect drawnBox(bool (*wanted)(const uint8_t*)) {
        screen->render();
        const std::vector<uint8_t> pixels = screen->grabPixels();
        int minX = kCursorScreenWidth, minY = kCursorScreenHeight, maxX = -1, maxY = -1;
        for (int y = 100; y < 180; ++y)
            for (int x = 100; x < 500; ++x) {
                if (!wanted(pixels.data() + (size_t(y) * kCursorScreenWidth + x) * 4)) continue;
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
                minY = std::min(minY, y);
                maxY = std::max(maxY, y);
            }
        return maxX < 0 ? Rect() : Rect{minX, minY, maxX - minX + 1, maxY - minY + 1};
    }
    Rect cursorBox() {
        return drawnBox([](const uint8_t* p) { return p[0] > 240 && p[1] < 15 && p[2] < 15; });
    }
    Rect inkBox() {
        return drawnBox([](const uint8_t* p) { return p[0] < 128 && p[1] < 128 && p[2] < 128; });
    }

    test::UiLoop ui;
    std::shared_ptr<Screen> screen;
    std::shared_ptr<Widget> field;
    std::shared_ptr<quorvex::test::RecordingWidgetListener> reports =
        std::make_shared<quorvex::test::RecordingWidgetListener>();
};

TEST_F(WidgetCursorTest, TheCursorIsDrawnWhereTheLayoutPutsItInTheCursorColour) {
    // A new widget has no cursor position until its text or style is set.
    EXPECT_EQ(Widget::kUnset, Widget::create()->renderTextCursorPosition());
    // An empty field shows where typing goes: one line high, at the
    // content's top left corner.
    EXPECT_EQ((Rect{107, 105, 3, 24}), cursorBox());
    EXPECT_EQ((Rect{7, 5, 3, 24}), field->cursorRect());
    EXPECT_TRUE(reports->reported() & Widget::PropertyRenderTextCursorPosition);

    field->setText("ab");
    field->setTextCursorPosition(2);
    const Rect ink = inkBox();
    const Rect atEnd = cursorBox();
    ASSERT_FALSE(ink.isEmpty());
    EXPECT_EQ(3, atEnd.width);
    EXPECT_GE(atEnd.x, ink.x + ink.width - 1) << "after the last character";
    field->setTextCursorPosition(1);
    const Rect between = cursorBox();
    EXPECT_GT(between.x, 107);
    EXPECT_LT(between.x, atEnd.x);
    field->setTextCursorPosition(0);
    EXPECT_EQ(107, cursorBox().x);

    // Past the text the layout corrects the position to its end.
    field->setTextCursorPosition(40);
    EXPECT_EQ(atEnd, cursorBox());
    EXPECT_EQ(2, field->renderTextCursorPosition());
    EXPECT_EQ(40, field->textCursorPosition());

    struct Case {
        const char* what;
        std::function<void(Style&)> change;
    } hidden[] = {
        {"cursor not visible", [](Style& s) { s.cursor.visible = false; }},
        {"cursor style none", [](Style& s) { s.cursor.style = 0; }},
        {"text colour and shadow transparent", [](Style& s) { s.color.a = 0; }},
    };
    for (const Case& c : hidden) {
        const std::shared_ptr<TextStyle> shown = field->textStyle();
        restyle(c.change);
        EXPECT_TRUE(cursorBox().isEmpty()) << c.what;
        field->setTextStyle(shown);
        EXPECT_FALSE(cursorBox().isEmpty()) << c.what << ", shown again";
    }
}

TEST_F(WidgetCursorTest, TheCursorBlinksOnTheUiLoopAndAnIntervalOfZeroStopsTheTimer) {
    field->setText("ab");
    field->setTextCursorPosition(1);
    const Rect shown = cursorBox();
    ASSERT_FALSE(shown.isEmpty());
    std::weak_ptr<CursorTimer> timer = field->cursorTimer();
    ASSERT_NE(nullptr, timer.lock());
    EXPECT_EQ(500, timer.lock()->interval);

    ui.advance(499);
    EXPECT_EQ(shown, cursorBox());
    const unsigned frames = screen->frames();
    ui.advance(1);  // the blink redraws the screen without the cursor
    EXPECT_TRUE(cursorBox().isEmpty());
    EXPECT_EQ(frames + 1, screen->frames());
    ui.advance(500);
    EXPECT_EQ(shown, cursorBox());
    ui.advance(500);
    EXPECT_TRUE(cursorBox().isEmpty());
    // A moved cursor shows at once and blinks from then on.
    field->setTextCursorPosition(0);
    EXPECT_FALSE(cursorBox().isEmpty());
    ui.advance(499);
    EXPECT_FALSE(cursorBox().isEmpty());
    ui.advance(1);
    EXPECT_TRUE(cursorBox().isEmpty());

    // A new interval is taken by the running timer; 0 stops and drops it,
    // and the cursor stays on.
    restyle([](Style& s) { s.cursor.interval = 300; });
    EXPECT_EQ(300, timer.lock()->interval);
    EXPECT_FALSE(cursorBox().isEmpty());
    restyle([](Style& s) { s.cursor.interval = 0; });
    EXPECT_EQ(nullptr, field->cursorTimer());
    EXPECT_TRUE(timer.expired()) << "the loop holds the timer no more";
    const Rect steady = cursorBox();
    EXPECT_FALSE(steady.isEmpty());
    ui.advance(2000);
    EXPECT_EQ(steady, cursorBox());
}

TEST_F(WidgetCursorTest, ATimerEndsWithItsWidgetAndFirstLinesAreRefusedWhileTheCursorShows) {
    quorvex::test::ScopedRecordingSink logs;
    field->setText("one two three four five six seven eight nine ten");
    restyle([](Style& s) { s.wrap = true; });
    field->setTextCursorPosition(0);
    EXPECT_FALSE(cursorBox().isEmpty());
    const Rect ink = inkBox();

    field->setTextFirstLine(2);
    EXPECT_EQ(std::vector<std::string>{"textFirstLine can't be used if the cursor is enabled"},
              logs->texts(TRACE_VELMAR_TEXT));
    EXPECT_EQ(ink, inkBox()) << "the text was not scrolled";
    field->setTextFirstLine(0);  // accepted: nothing logged
    EXPECT_EQ(1u, logs->texts(TRACE_VELMAR_TEXT).size());

    std::weak_ptr<CursorTimer> timer = field->cursorTimer();
    ASSERT_NE(nullptr, timer.lock());
    screen->root()->removeChild(field);
    field.reset();
    EXPECT_TRUE(timer.expired()) << "stopped and released with the widget";
    ui.advance(1000);
}

// The blink fires on the UI loop while the animation thread draws the
// field and a script thread moves the cursor and changes the text: the
// race detector's case (run in the build-tsan tree).
TEST_F(WidgetCursorTest, TheBlinkAndTheScriptRaceNoFrameOfTheAnimationThread) {
    field->setText("ab");
    field->setTextCursorPosition(1);
    // The start of each pass goes through the UI loop, as in the application.
    Animation::setHost(screen, [this](std::shared_ptr<VelmarEvent> event) { ui.loop->postEvent(event); });
    screen->update(screen->getRect());
    Animation::startThread();
    quorvex::test::waitFor([&] { return screen->frames() > 0; });  // the first frame opens the window
    ASSERT_GT(screen->frames(), 0u);

    std::thread script([this] {
        for (int i = 0; i < 200; ++i) {
            field->setTextCursorPosition(i % 4);
            if (i % 20 == 0) field->setText(i % 40 ? "abc" : "ab");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const unsigned before = screen->frames();
    for (int i = 0; i < 60; ++i) {
        ui.advance(500);  // one blink each
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    script.join();
    // Requests that arrive during a pass join the next one: a few frames.
    quorvex::test::waitFor([&] { return screen->frames() >= before + 2; });
    EXPECT_GE(screen->frames(), before + 2) << "the blinks and moves were drawn";
    EXPECT_NE(nullptr, field->cursorTimer());
    Animation::shutdown();
}

}  // namespace
}  // namespace velmar
}  // namespace application
}  // namespace quorvex
