// uevent texts of any bytes: the USB identification and the device numbers
// stay within their fields and limits.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "IVKWatcher.h"

namespace {

class UeventReader : public IVKWatcher {
public:
    using IVKWatcher::t_ParseUSBInformation;
    using IVKWatcher::t_UeventNumber;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // As the watcher reads them: at most 511 bytes, terminated.
    std::string text(reinterpret_cast<const char*>(data), size < 511 ? size : 511);
    text.push_back('\0');
    UeventReader reader;
    _IVKDetailDevInfo record{};
    reader.t_ParseUSBInformation(&record, &text[0]);
    if (strnlen(record.uid, sizeof record.uid) == sizeof record.uid) __builtin_trap();
    if (strnlen(record.vendorId, sizeof record.vendorId) > 4 ||
        strnlen(record.productId, sizeof record.productId) > 4)
        __builtin_trap();
    unsigned int number = 0;
    bool found = false;
    if (UeventReader::t_UeventNumber(text.c_str(), "MINOR=", 0xfffff, &number, &found) && number > 0xfffff)
        __builtin_trap();
    return 0;
}
