#include "XScreenReader.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace quorvex {
namespace test {

namespace {
Display* display(void* handle) {
    return static_cast<Display*>(handle);
}

int channel(unsigned long value, unsigned long mask) {
    if (mask == 0) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    const unsigned long max = mask >> shift;
    return static_cast<int>(((value & mask) >> shift) * 255 / max);
}
}  // namespace

XScreenReader::XScreenReader() : m_display(XOpenDisplay(nullptr)) {}

XScreenReader::~XScreenReader() {
    if (m_display) XCloseDisplay(display(m_display));
}

XScreenReader::Window XScreenReader::findWindow(const std::string& name) {
    Window found;
    if (!m_display) return found;
    Display* d = display(m_display);
    ::Window root = DefaultRootWindow(d);
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d, root, &root, &parent, &children, &count)) return found;
    for (unsigned int i = 0; i < count && !found.id; ++i) {
        char* windowName = nullptr;
        if (XFetchName(d, children[i], &windowName) && windowName) {
            if (name == windowName) {
                XWindowAttributes attributes;
                XGetWindowAttributes(d, children[i], &attributes);
                found.id = children[i];
                found.x = attributes.x;
                found.y = attributes.y;
                found.width = attributes.width;
                found.height = attributes.height;
                found.mapped = attributes.map_state == IsViewable;
            }
            XFree(windowName);
        }
    }
    if (children) XFree(children);
    return found;
}

XScreenReader::Pixel XScreenReader::pixel(int x, int y) {
    Pixel pixel;
    if (!m_display) return pixel;
    Display* d = display(m_display);
    XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return pixel;
    const unsigned long value = XGetPixel(image, 0, 0);
    pixel.r = channel(value, image->red_mask);
    pixel.g = channel(value, image->green_mask);
    pixel.b = channel(value, image->blue_mask);
    XDestroyImage(image);
    return pixel;
}

std::vector<XScreenReader::Pixel> XScreenReader::row(int x, int y, int width) {
    std::vector<Pixel> pixels;
    if (!m_display || width <= 0) return pixels;
    Display* d = display(m_display);
    XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, unsigned(width), 1, AllPlanes, ZPixmap);
    if (!image) return pixels;
    pixels.resize(size_t(width));
    for (int i = 0; i < width; ++i) {
        const unsigned long value = XGetPixel(image, i, 0);
        pixels[size_t(i)] = Pixel{channel(value, image->red_mask), channel(value, image->green_mask),
                                  channel(value, image->blue_mask)};
    }
    XDestroyImage(image);
    return pixels;
}

XScreenReader::Pixel XScreenReader::pixelWhenNear(int x, int y, int r, int g, int b, int tolerance,
                                                  int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        const Pixel p = pixel(x, y);
        const bool near = std::abs(p.r - r) <= tolerance && std::abs(p.g - g) <= tolerance &&
                          std::abs(p.b - b) <= tolerance;
        if (near || std::chrono::steady_clock::now() > end) return p;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace test
}  // namespace quorvex
