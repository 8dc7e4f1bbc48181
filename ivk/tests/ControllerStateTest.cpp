#include <gtest/gtest.h>

#include <vector>

#include "ControllerState.h"

namespace {

std::vector<float> Buttons(const ControllerState& state) {
    std::vector<float> values(state.ButtonsCount());
    state.ButtonsData(values.data());
    return values;
}

std::vector<float> Axes(const ControllerState& state) {
    std::vector<float> values(state.AxesCount());
    state.AxesData(values.data());
    return values;
}

TEST(ControllerStateTest, WritesEachNumberInTheStreamsDefaultNotationWithOneSpace) {
    struct Case {
        std::vector<float> buttons;
        std::vector<float> axes;
        const char* text;
    } cases[] = {
        {{}, {}, "0 0 "},
        {{1.0f, 0.0f}, {-1.0f, 0.5f}, "2 1 0 2 -1 0.5 "},
        {{}, {1.0f / 255}, "0 1 0.00392157 "},
        {{1.0e-7f}, {}, "1 1e-07 0 "},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.text);
        const ControllerState state(test.axes.data(), static_cast<unsigned>(test.axes.size()),
                                    test.buttons.data(), static_cast<unsigned>(test.buttons.size()));
        std::string text = "old";
        state.Serialize(text);
        EXPECT_EQ(text, test.text);
        ControllerState back;
        ASSERT_TRUE(ControllerState::Deserialize(text, back));
        EXPECT_EQ(Buttons(back).size(), test.buttons.size());
        for (size_t i = 0; i < test.buttons.size(); ++i) EXPECT_NEAR(Buttons(back)[i], test.buttons[i], 1e-6);
        for (size_t i = 0; i < test.axes.size(); ++i) EXPECT_NEAR(Axes(back)[i], test.axes[i], 1e-6);
    }
}

TEST(ControllerStateTest, ReadsOnlyWhatTheTextHolds) {
    struct Case {
        const char* text;
        bool result;
        std::vector<float> buttons;
        std::vector<float> axes;
    } cases[] = {
        {"2 1 0", true, {1, 0}, {}},
        {"", true, {}, {}},
        // Counts beyond the numbers that follow never size the state.
        {"4000000000 1 2", true, {1, 2}, {}},
        {"1 1 99999999999 0.5", true, {1}, {0.5f}},
        {"66666666666666666666666666666666 1", true, {1}, {}},
        {"inf 1", false, {9}, {9}},
        {"nan 1", false, {9}, {9}},
        {"-1 1", false, {9}, {9}},
        {"1.5 1", false, {9}, {9}},
        {"2 1 pressed", false, {9}, {9}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.text);
        const float nine = 9;
        ControllerState state(&nine, 1, &nine, 1);
        EXPECT_EQ(ControllerState::Deserialize(test.text, state), test.result);
        EXPECT_EQ(Buttons(state), test.buttons);
        EXPECT_EQ(Axes(state), test.axes);
    }
}

TEST(ControllerStateTest, CopiesAreDeepAndNullDestinationsAreIgnored) {
    const float axes[] = {0.25f, -0.75f};
    ControllerState state(axes, 2, axes, 1);
    ControllerState copy(state);
    state.SetAxesData(nullptr, 0);
    EXPECT_EQ(state.AxesCount(), 0u);
    EXPECT_EQ(Axes(copy), (std::vector<float>{0.25f, -0.75f}));
    copy = *&copy;
    EXPECT_EQ(Axes(copy), (std::vector<float>{0.25f, -0.75f}));
    copy.AxesData(nullptr);
    copy.ButtonsData(nullptr);
}

}  // namespace
