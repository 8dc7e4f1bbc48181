// Widgets' text styles: the shared default, and what a new style costs
// (nothing when equal, a redraw when only colours differ).
#include <gtest/gtest.h>

#include <functional>

#include "Style.h"
#include "TextFonts.h"
#include "Widget.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace {

TEST(WidgetTextTest, DefaultStyleAndStyleChanges) {
    auto widget = std::make_shared<Widget>();
    EXPECT_EQ(Style::defaultStyle(), widget->textStyle());

    auto first = test::textStyle(20);
    widget->setTextStyle(first);
    EXPECT_EQ(first, widget->textStyle());  // no text yet: taken as it is
    widget->setText("hello");

    struct Case {
        const char* what;
        std::function<void(Style&)> change;
        bool taken;
    } cases[] = {
        {"an equal style is not taken", [](Style&) {}, false},
        {"another colour is",
         [](Style& s) {
             s.color = Color{1, 2, 3, 255};
         },
         true},
        {"another size is", [](Style& s) { s.setSize(31); }, true},
    };
    for (const Case& c : cases) {
        const std::shared_ptr<TextStyle> before = widget->textStyle();
        auto next = std::make_shared<Style>(*std::static_pointer_cast<Style>(before));
        c.change(*next);
        widget->setTextStyle(next);
        EXPECT_EQ(c.taken ? std::static_pointer_cast<TextStyle>(next) : before, widget->textStyle())
            << c.what;
    }
}

}  // namespace
}  // namespace velmar
}  // namespace application
}  // namespace quorvex
