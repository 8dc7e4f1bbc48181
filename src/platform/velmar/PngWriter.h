#ifndef QUORVEX_VELMAR_PNGWRITER_H
#define QUORVEX_VELMAR_PNGWRITER_H

#include <cstdint>

#include "DataBuffer.h"

namespace quorvex {
namespace application {
namespace velmar {

// A PNG of 8-bit RGBA pixels, rows top first, no gap between rows. Empty
// when the size is 0 or the compression fails.
class PngWriter {
public:
    static base::DataBuffer encode(int32_t width, int32_t height, const uint8_t* rgba);
};

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
