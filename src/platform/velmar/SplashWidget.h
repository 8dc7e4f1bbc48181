#ifndef QUORVEX_VELMAR_SPLASHWIDGET_H
#define QUORVEX_VELMAR_SPLASHWIDGET_H

#include <memory>

#include "Widget.h"

namespace quorvex {
namespace application {
namespace velmar {

class Screen;

// What the screen shows while the script has no UI on it: a dark tree of
// fixed 1280x720 layout in the screen's overlay slot. At most one exists.
class SplashWidget : public Widget {
public:
    SplashWidget();
    ~SplashWidget() override;

    // Builds the splash (on) in the screen's overlay slot, or removes it.
    // Without a screen the current splash is only dropped. The
    // "no-splash-screen" option keeps on from building one.
    static void show(Screen* screen, bool on);
    // The splash shown now, or none.
    static std::shared_ptr<SplashWidget> current();

    // Builds the children and installs the splash in the screen.
    void init() override;
    void initOn(Screen* screen);
    // Stops an animated background picture and takes the splash out of
    // the overlay slot when it is still there.
    void hide();
    // hide, under the widget mutex.
    void close();

private:
    Screen* m_screen = nullptr;
    std::shared_ptr<Widget> m_background;
    std::shared_ptr<Widget> m_backgroundImage;
    std::shared_ptr<Widget> m_logo;
    std::shared_ptr<Widget> m_shadow;
};

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
