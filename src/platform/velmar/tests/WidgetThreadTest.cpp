#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "SceneHarness.h"
#include "Widget.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace {

using quorvex::test::RecordingWidgetListener;
using quorvex::test::SceneHarness;
using quorvex::test::ScreenUpdateRecorder;

// Widgets below widget whose content mask is set.
int countWithContent(const std::shared_ptr<Widget>& widget) {
    int count = 0;
    for (const auto& child : widget->children())
        count += (child->contentMask() != 0 ? 1 : 0) + countWithContent(child);
    return count;
}

// As the script host does: four threads build and change their parts of
// one scene through the setters while another thread prepares frames (the
// animation thread's walk) and the animation engine stops animations of
// hidden widgets.
TEST(WidgetThreadTest, SettersFromFourThreadsWhileFramesArePrepared) {
    ScreenUpdateRecorder screen;
    std::atomic<int> stops{0};
    Widget::setAnimationStop([&](const std::shared_ptr<AnimationObject>&, int, bool) { ++stops; });
    const auto root = SceneHarness::makeRoot();
    const auto shared = SceneHarness::addBox(root, 0, 0, 50, 50);
    const auto sharedListener = std::make_shared<RecordingWidgetListener>();
    shared->addListener(sharedListener);

    std::atomic<bool> done{false};
    std::thread frames([&] {
        while (!done) {
            Widget::prepareRender(root);
            std::this_thread::yield();
        }
    });
    SceneHarness::onThreads(4, [&](int index) {
        auto panel = Widget::create();
        panel->setLayout(index % 2 ? Widget::LayoutHorizontal : Widget::LayoutVertical);
        panel->setPadding(2, 2, 2, 2, 1);
        root->addChild(panel);
        std::vector<std::shared_ptr<Widget>> boxes;
        for (int i = 0; i < 16; ++i) boxes.push_back(SceneHarness::addBox(panel, Widget::kUnset, Widget::kUnset, 10 + i, 10));
        for (int round = 0; round < 300; ++round) {
            const auto& box = boxes[size_t(round) % boxes.size()];
            box->setOpacity(round % 3 ? 1.0f : 0.5f);
            box->setLayoutStretch(int16_t(round % 4));
            box->setDrawOrder(int16_t(round % 3 - 1));
            box->setAnimatedValue(Widget::PropertyWidth, float(round % 30));
            box->setAnimatedValue(Widget::PropertyScale, round % 5 ? NAN : 1.5f);
            shared->setX(index * 1000 + round);
            if (round % 50 == 0) {
                panel->removeChild(box);
                panel->addChild(box);
            }
            if (round % 64 == 0) box->setVisible(round % 128 == 0);
            if (round % 100 == 0) boxes[0]->addChild(boxes[1]);
            box->getBoundingRect();
            box->effectiveCacheMode();
        }
    });
    done = true;
    frames.join();
    Widget::setAnimationStop(nullptr);

    Widget::prepareRender(root);
    EXPECT_EQ(root->dirtyDescendants(), 0);
    EXPECT_EQ(root->descendantsWithContent(), countWithContent(root));
    EXPECT_GT(stops.load(), 0);
    EXPECT_FALSE(sharedListener->reports().empty());
    EXPECT_EQ(root->children().size(), 5u);
}

}  // namespace
}  // namespace velmar
}  // namespace application
}  // namespace quorvex
