#ifndef QUORVEX_PLATFORM_PLATFORMIMAGEDECODE_H
#define QUORVEX_PLATFORM_PLATFORMIMAGEDECODE_H

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "DataBuffer.h"

namespace quorvex {
namespace application {
namespace velmar {

class Surface;

// The display library's image decoding. A platform without decoders of its
// own answers no surface, 0x0, an empty list and false.
std::shared_ptr<Surface> platformDecodeSurface(const std::shared_ptr<base::DataBuffer>& data, bool fast);
std::vector<std::string> platformImageExtensions();
std::pair<int32_t, int32_t> platformImageSize(const std::shared_ptr<base::DataBuffer>& data);
bool platformWriteSurface(const std::shared_ptr<Surface>& surface, const std::string& path);

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
