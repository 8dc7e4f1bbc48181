#include "PlatformImageDecode.h"

namespace quorvex {
namespace application {
namespace velmar {

std::shared_ptr<Surface> platformDecodeSurface(const std::shared_ptr<base::DataBuffer>&, bool) {
    return nullptr;
}

std::vector<std::string> platformImageExtensions() {
    return {};
}

std::pair<int32_t, int32_t> platformImageSize(const std::shared_ptr<base::DataBuffer>&) {
    return {0, 0};
}

bool platformWriteSurface(const std::shared_ptr<Surface>&, const std::string&) {
    return false;
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
