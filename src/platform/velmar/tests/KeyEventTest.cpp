// TV key translation and repeat detection.
#include "KeyEvent.h"

#include <gtest/gtest.h>

namespace quorvex {
namespace application {
namespace velmar {
namespace {

TEST(KeyEventTest, TvKeyTable) {
    const struct {
        int tv;
        int ui;
    } table[] = {
        {4, 37},     {5, 39},     {31, 100}, {37, 98}, {45, 123}, {69, 118},  {70, 121},
        {71, 119},   {72, 120},   {74, 117}, {88, 27}, {89, 98},  {104, 122}, {29443, 13},
        {29460, 38}, {29461, 40}, {6, 0},    {0, 0},   {-1, 0},   {29444, 0},
    };
    for (const auto& row : table) EXPECT_EQ(row.ui, KeyEvent::uiKeyForTvCode(row.tv)) << row.tv;
}

TEST(KeyEventTest, RepeatSequences) {
    struct Step {
        int action;
        int tv;
        int type;  // 0: nothing sent
        int key;
        bool repeat;
    };
    const struct {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"enter press and release", {{1, 29443, 1, 13, false}, {0, 29443, 2, 13, false}}},
        {"held key repeats", {{1, 4, 1, 37, false}, {1, 4, 1, 37, true}, {1, 4, 1, 37, true}}},
        {"another key is no repeat", {{1, 4, 1, 37, false}, {1, 5, 1, 39, false}}},
        {"release resets", {{1, 4, 1, 37, false}, {0, 4, 2, 37, false}, {1, 4, 1, 37, false}}},
        {"two codes, one key", {{1, 37, 1, 98, false}, {1, 89, 1, 98, true}}},
        {"unknown code keeps the last key", {{1, 4, 1, 37, false}, {1, 6, 0, 0, false}, {1, 4, 1, 37, true}}},
    };
    for (const auto& c : cases) {
        KeyEvent::lastKey = 0;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            auto event = KeyEvent::fromTvKey(step.action, step.tv);
            if (step.type == 0) {
                EXPECT_EQ(nullptr, event) << c.name << " step " << i;
                continue;
            }
            ASSERT_NE(nullptr, event) << c.name << " step " << i;
            EXPECT_EQ(step.type, event->type()) << c.name << " step " << i;
            EXPECT_EQ(step.key, event->key()) << c.name << " step " << i;
            EXPECT_EQ(step.repeat, event->repeat()) << c.name << " step " << i;
            EXPECT_EQ(1, event->count());
            EXPECT_EQ(0, event->mod());
            EXPECT_EQ("", event->text());
            EXPECT_EQ("InputEvent", event->describe());
        }
    }
}

}  // namespace
}  // namespace velmar
}  // namespace application
}  // namespace quorvex
