#ifndef QUORVEX_VELMAR_SCREENBRIDGE_H
#define QUORVEX_VELMAR_SCREENBRIDGE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "VelmarBaseBridge.h"

namespace quorvex {
namespace application {
namespace velmar {

class Screen;
class Widget;

// The script object "scene": the display's size, the widget that is the
// root of what is drawn, redraw requests and pictures of the screen. It
// keeps no state: every answer is read from the screen and the widget
// registry when it is asked for. "grab" runs on the animation thread (the
// one that holds the GL context) and answers with a "grab" event that
// carries the picture as a PNG data URI.
class ScreenBridge : public VelmarBaseBridge {
public:
    enum Property { Height = 0, RootWidget = 1, Width = 2 };
    enum Method { Grab = 0, Update = 1 };

    static const PropertyInfo propertyTable[];
    static const MethodInfo methodTable[];

    // The running UI application's screen.
    ScreenBridge();
    // A screen of the caller's (a host without the UI application).
    explicit ScreenBridge(const std::weak_ptr<Screen>& screen);

    bool invoke(int method, const zeq::Request& request) override;
    bool getProperty(int property, base::Variant* value) override;
    bool setProperty(int property, const base::Variant& value) override;
    // Only "grab".
    bool needsAnimationSync(const zeq::Request& request) override;

    // The widget of a script id: -1 is the screen's root; none when no
    // living widget has the id.
    static std::shared_ptr<Widget> widgetById(const std::shared_ptr<Screen>& screen, int32_t id);
    // "data:image/png;base64," and the bytes; the prefix alone for none.
    static std::string pngDataUri(const std::vector<uint8_t>& png);

private:
    // The request's "id": an integer as it is, another kind converted;
    // false when absent or not convertible (null included).
    static bool readId(const zeq::Request& request, int32_t* id);
    std::shared_ptr<Screen> screen() const;
    void grab(int32_t id);
    void update(const int32_t* id);

    const bool m_ownScreen;
    const std::weak_ptr<Screen> m_screen;
};

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
