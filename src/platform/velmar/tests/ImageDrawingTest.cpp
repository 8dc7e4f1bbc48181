// Where the copies of an image go by its alignment, against an image
// double (a source rectangle and two alignment bytes). Expected rectangles
// are worked out from the rules by hand; rect starts at (10, 20) so that
// every target shows it is placed relative to rect.
#include <gtest/gtest.h>

#include <ostream>

#include "ImageDrawing.h"

namespace quorvex {
namespace application {
namespace velmar {

void PrintTo(const ImageDrawing::Blit& blit, std::ostream* out) {
    *out << blit.source.toString() << "->" << blit.target.toString();
}

namespace {

using Blit = ImageDrawing::Blit;

TEST(ImageDrawingTest, PlacementByAlignment) {
    struct Case {
        const char* what;
        Rect source;
        uint8_t horizontal;
        uint8_t vertical;
        Rect rect;
        std::vector<Blit> expected;
        bool clip;
    };
    const Case cases[] = {
        {"centre: once at offset 100",
         {0, 0, 100, 50},
         ImageDrawing::Centre,
         0,
         {10, 20, 300, 50},
         {{{0, 0, 100, 50}, {110, 20, 100, 50}}},
         false},
        {"end: at the right",
         {0, 0, 100, 50},
         ImageDrawing::End,
         0,
         {10, 20, 300, 50},
         {{{0, 0, 100, 50}, {210, 20, 100, 50}}},
         false},
        {"tile: three whole copies",
         {0, 0, 100, 50},
         ImageDrawing::Tile,
         0,
         {10, 20, 300, 50},
         {{{0, 0, 100, 50}, {10, 20, 100, 50}},
          {{0, 0, 100, 50}, {110, 20, 100, 50}},
          {{0, 0, 100, 50}, {210, 20, 100, 50}}},
         false},
        {"tile: two and the left 50 of the image",
         {0, 0, 100, 50},
         ImageDrawing::Tile,
         0,
         {10, 20, 250, 50},
         {{{0, 0, 100, 50}, {10, 20, 100, 50}},
          {{0, 0, 100, 50}, {110, 20, 100, 50}},
          {{0, 0, 50, 50}, {210, 20, 50, 50}}},
         false},
        {"tile from the end: the right 50 first",
         {0, 0, 100, 50},
         ImageDrawing::Tile | ImageDrawing::End,
         0,
         {10, 20, 250, 50},
         {{{0, 0, 100, 50}, {60, 20, 100, 50}},
          {{0, 0, 100, 50}, {160, 20, 100, 50}},
          {{50, 0, 50, 50}, {10, 20, 50, 50}}},
         false},
        {"larger image at the start: cropped",
         {0, 0, 400, 200},
         0,
         0,
         {10, 20, 200, 200},
         {{{0, 0, 200, 200}, {10, 20, 200, 200}}},
         false},
        {"larger image centred: its middle",
         {0, 0, 400, 200},
         ImageDrawing::Centre,
         0,
         {10, 20, 200, 200},
         {{{100, 0, 200, 200}, {10, 20, 200, 200}}},
         false},
        {"source rectangle kept",
         {30, 5, 100, 50},
         ImageDrawing::Centre,
         0,
         {10, 20, 300, 50},
         {{{30, 5, 100, 50}, {110, 20, 100, 50}}},
         false},
        {"stretch fills the side",
         {0, 0, 100, 50},
         ImageDrawing::Stretch,
         0,
         {10, 20, 300, 50},
         {{{0, 0, 100, 50}, {10, 20, 300, 50}}},
         false},
        {"aspect and centre (0x19): the smaller factor, centred across",
         {0, 0, 400, 200},
         0x19,
         0x19,
         {10, 20, 200, 200},
         {{{0, 0, 400, 200}, {10, 70, 200, 100}}},
         false},
        {"aspect, vertical factor larger than the rect",
         {0, 0, 100, 100},
         0,
         ImageDrawing::Aspect,
         {10, 20, 100, 200},
         {{{0, 0, 100, 100}, {10, 20, 200, 200}}},
         true},
    };
    for (const Case& c : cases) {
        const ImageDrawing::Placement placement =
            ImageDrawing::place(ImageDrawing::Image{c.source, c.horizontal, c.vertical}, c.rect, false);
        EXPECT_EQ(c.expected, placement.blits) << c.what;
        EXPECT_EQ(c.clip, placement.clipToRect) << c.what;
    }
}

TEST(ImageDrawingTest, NothingForEmptyRectsOrImages) {
    const ImageDrawing::Image image{{0, 0, 100, 50}, ImageDrawing::Tile, ImageDrawing::Tile};
    EXPECT_TRUE(ImageDrawing::place(image, Rect{0, 0, 0, 50}, false).blits.empty());
    EXPECT_TRUE(ImageDrawing::place(ImageDrawing::Image{{0, 0, 0, 50}, 0, 0}, Rect{0, 0, 10, 10}, false)
                    .blits.empty());
    // INT_MAX sides take the image's own.
    const auto own =
        ImageDrawing::place(ImageDrawing::Image{{0, 0, 100, 50}, 0, 0}, Rect{5, 5, INT_MAX, INT_MAX}, false);
    ASSERT_EQ(1u, own.blits.size());
    EXPECT_EQ((Rect{5, 5, 100, 50}), own.blits[0].target);
}

}  // namespace
}  // namespace velmar
}  // namespace application
}  // namespace quorvex
