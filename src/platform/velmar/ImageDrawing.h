#ifndef QUORVEX_VELMAR_IMAGEDRAWING_H
#define QUORVEX_VELMAR_IMAGEDRAWING_H

#include <cstdint>
#include <memory>
#include <vector>

#include "Rect.h"

namespace quorvex {
namespace application {
namespace velmar {

class GraphicsEngine;
class Image;
class Surface;

// Painting an image into a widget's rectangle by its per-axis alignment:
// start (0), centre (0x1), end (0x2), tile (0x4), stretch (0x8) and aspect
// (0x18, a stretch keeping the image's proportions).
class ImageDrawing {
public:
    enum Alignment : uint8_t { Start = 0, Centre = 0x1, End = 0x2, Tile = 0x4, Stretch = 0x8, Aspect = 0x18 };

    // What drawing needs of an image: its source rectangle and alignments.
    struct Image {
        Rect source;
        uint8_t horizontal = Start;
        uint8_t vertical = Start;
    };
    struct Blit {
        Rect source;
        Rect target;
        bool operator==(const Blit& other) const { return source == other.source && target == other.target; }
    };
    struct Placement {
        std::vector<Blit> blits;
        // The copies may leave rect: the engine clips to it meanwhile.
        bool clipToRect = false;
    };

    // The copies that paint image into rect (a side of INT_MAX: the image's
    // own); widgetClips: the widget already clips to rect.
    static Placement place(const Image& image, const Rect& rect, bool widgetClips);
    // Paints the image's surface by that placement.
    static void draw(GraphicsEngine& engine, const std::shared_ptr<Surface>& surface, const Image& image,
                     const Rect& rect, bool widgetClips);
    // Paints a widget's image: reloads a purged picture, marks the surface
    // and the resource it came from as used, then draws by the image's
    // alignment and source rectangle. Widget mutex held.
    static void drawImage(GraphicsEngine& engine, const std::shared_ptr<velmar::Image>& image,
                          const Rect& rect, bool widgetClips);
};

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
