#ifndef QUORVEX_TEST_XSCREENREADER_H
#define QUORVEX_TEST_XSCREENREADER_H

#include <string>
#include <vector>

namespace quorvex {
namespace test {

// What a viewer of the X display sees: a top-level window's name, size
// and state, and pixels of the screen, read with Xlib from the server.
class XScreenReader {
public:
    struct Pixel {
        int r = -1, g = -1, b = -1;
    };
    struct Window {
        unsigned long id = 0;
        int x = 0, y = 0, width = 0, height = 0;
        bool mapped = false;
    };

    // Opens the display of DISPLAY.
    XScreenReader();
    ~XScreenReader();
    XScreenReader(const XScreenReader&) = delete;
    XScreenReader& operator=(const XScreenReader&) = delete;

    bool connected() const { return m_display != nullptr; }
    // The top-level window of that name; id 0 when there is none.
    Window findWindow(const std::string& name);
    // A pixel of the screen (root window), (-1, -1, -1) when unreadable.
    Pixel pixel(int x, int y);
    // width pixels from (x, y) rightwards, read in one request: all from
    // the same frame. Empty when unreadable.
    std::vector<Pixel> row(int x, int y, int width);
    // The pixel once it is within tolerance of (r, g, b), or as it is after
    // timeoutMs: frames reach the server after the swap returns.
    Pixel pixelWhenNear(int x, int y, int r, int g, int b, int tolerance, int timeoutMs = 3000);

private:
    void* m_display = nullptr;
};

}  // namespace test
}  // namespace quorvex

#endif
