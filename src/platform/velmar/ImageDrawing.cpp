#include "ImageDrawing.h"

#include "Image.h"
#include "ResourceCache.h"
#include "SurfaceCache.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "GraphicsEngine.h"
#include "Surface.h"

namespace quorvex {
namespace application {
namespace velmar {

namespace {

// To nearest, halves away from zero.
int32_t rounded(float value) {
    return int32_t(std::lround(value));
}

struct Axis {
    uint8_t align;
    int32_t available;  // the rect's side
    int32_t source;     // sx or sy
    int32_t size;       // sw or sh
    int32_t drawn;      // the drawn side of one copy
    int32_t offset = 0;
    int32_t count = 1;
    int32_t rest = 0;
};

void placeAxis(Axis& axis, bool aspect, float k) {
    if (axis.align & ImageDrawing::Tile) {
        axis.count = int32_t(float(axis.available) / float(axis.drawn));
        axis.rest = axis.available - axis.drawn * axis.count;
    } else if (axis.align & ImageDrawing::Stretch) {
        axis.drawn = axis.available;
    } else {
        const int32_t d = std::abs(axis.available - axis.drawn);
        const float dk = float(d) / k;
        if (axis.align & ImageDrawing::Centre) {
            if (axis.drawn < axis.available)
                axis.offset = rounded(float(d) / 2.0f);
            else
                axis.source += rounded(dk / 2.0f);
        } else if (axis.align & ImageDrawing::End) {
            if (axis.drawn < axis.available)
                axis.offset = d;
            else
                axis.source += rounded(dk);
        }
    }
    const bool stretchesOnly = (axis.align & ImageDrawing::Stretch) && !(axis.align & ImageDrawing::Tile);
    if (!aspect && !stretchesOnly) {
        // An image larger than rect is cropped, not scaled.
        axis.size = std::min(axis.size, axis.available);
        axis.drawn = axis.size;
    }
}

bool tilesFromEnd(uint8_t align) {
    return (align & (ImageDrawing::Tile | ImageDrawing::End)) == (ImageDrawing::Tile | ImageDrawing::End);
}

}  // namespace

ImageDrawing::Placement ImageDrawing::place(const Image& image, const Rect& rect, bool widgetClips) {
    Placement placement;
    const Rect& src = image.source;
    const int32_t a = rect.width == INT_MAX ? src.width : rect.width;
    const int32_t b = rect.height == INT_MAX ? src.height : rect.height;
    if (a <= 0 || b <= 0 || src.width <= 0 || src.height <= 0) return placement;

    uint8_t h = image.horizontal;
    uint8_t v = image.vertical;
    float k = 1.0f;
    int32_t drawW = src.width;
    int32_t drawH = src.height;
    const bool aspectH = (h & Aspect) == Aspect;
    const bool aspectV = (v & Aspect) == Aspect;
    const bool aspect = aspectH || aspectV;
    if (aspect) {
        const float kx = float(a) / float(src.width);
        const float ky = float(b) / float(src.height);
        k = kx;
        bool horizontalTaken = true;
        if (aspectV && !(aspectH && kx <= ky)) {
            k = ky;
            horizontalTaken = false;
        }
        drawW = rounded(k * float(src.width));
        drawH = rounded(k * float(src.height));
        h &= uint8_t(~Aspect);
        v &= uint8_t(~Aspect);
        // The axis whose factor was taken is filled exactly.
        if (horizontalTaken)
            h &= uint8_t(~(Centre | End));
        else
            v &= uint8_t(~(Centre | End));
    }
    Axis x{h, a, src.x, src.width, drawW};
    Axis y{v, b, src.y, src.height, drawH};
    placeAxis(x, aspect, k);
    placeAxis(y, aspect, k);

    if (aspect && !widgetClips) {
        const Rect drawn{rect.x + x.offset, rect.y + y.offset, x.drawn, y.drawn};
        placement.clipToRect = !(drawn.intersected(Rect{rect.x, rect.y, a, b}) == drawn);
    }

    const Rect whole{x.source, y.source, x.size, y.size};
    const int32_t restSourceW = rounded(float(x.rest) / k);
    const int32_t restSourceH = rounded(float(y.rest) / k);
    const int32_t rowStart = x.offset + (tilesFromEnd(h) ? x.rest : 0);
    int32_t top = rect.y + y.offset + (tilesFromEnd(v) ? y.rest : 0);
    for (int32_t row = 0; row < y.count; ++row) {
        int32_t left = rowStart;
        for (int32_t column = 0; column < x.count; ++column) {
            placement.blits.push_back({whole, Rect{rect.x + left, top, x.drawn, y.drawn}});
            left += x.drawn;
        }
        if (x.rest != 0) {
            if (h & End)
                placement.blits.push_back(
                    {Rect{x.source + x.size - restSourceW, y.source, restSourceW, y.size},
                     Rect{rect.x, top, x.rest, y.drawn}});
            else
                placement.blits.push_back({Rect{x.source, y.source, restSourceW, y.size},
                                           Rect{rect.x + left, top, x.rest, y.drawn}});
        }
        top += y.drawn;
    }
    if (y.rest != 0) {
        const int32_t rowTop = (v & End) ? rect.y : rect.y + y.offset + y.count * y.drawn;
        const int32_t sourceY = (v & End) ? y.source + y.size - restSourceH : y.source;
        int32_t left = rect.x + rowStart;
        for (int32_t column = 0; column < x.count; ++column) {
            placement.blits.push_back(
                {Rect{x.source, sourceY, x.size, restSourceH}, Rect{left, rowTop, x.drawn, y.rest}});
            left += x.drawn;
        }
        if (x.rest != 0) {
            const int32_t cornerX = (h & End) ? x.source + x.size - x.rest : x.source;
            const int32_t cornerY = (v & End) ? y.source + y.size - y.rest : y.source;
            const int32_t targetX = (h & End) ? rect.x + x.offset : rect.x + x.offset + a - x.rest;
            placement.blits.push_back(
                {Rect{cornerX, cornerY, x.rest, y.rest}, Rect{targetX, rowTop, x.rest, y.rest}});
        }
    }
    return placement;
}

void ImageDrawing::draw(GraphicsEngine& engine, const std::shared_ptr<Surface>& surface, const Image& image,
                        const Rect& rect, bool widgetClips) {
    if (!surface || !surface->isValid()) return;
    const Placement placement = place(image, rect, widgetClips);
    const Rect saved = engine.clip();
    if (placement.clipToRect && !(saved == rect)) engine.setClip(rect);
    for (const Blit& blit : placement.blits) engine.blit(surface, blit.source, blit.target);
    if (placement.clipToRect && !(saved == rect)) engine.setClip(saved);
}

void ImageDrawing::drawImage(GraphicsEngine& engine, const std::shared_ptr<velmar::Image>& image,
                             const Rect& rect, bool widgetClips) {
    if (!image) return;
    Image placement;
    placement.source = image->getSourceRect();
    placement.horizontal = image->horizontalAlignment();
    placement.vertical = image->verticalAlignment();
    const int32_t a = rect.width == INT32_MAX ? placement.source.width : rect.width;
    const int32_t b = rect.height == INT32_MAX ? placement.source.height : rect.height;
    std::shared_ptr<Surface> surface = image->surface();
    if (!surface) surface = image->reloadIfPurged();
    if (!surface || !surface->isValid() || a <= 0 || b <= 0 || placement.source.width <= 0 ||
        placement.source.height <= 0)
        return;
    if (std::shared_ptr<SurfaceCache> cache = SurfaceCache::imageCache()) cache->touch(surface);
    ResourceCache::instance()->touch(image->getResourceKey());
    draw(engine, surface, placement, rect, widgetClips);
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
