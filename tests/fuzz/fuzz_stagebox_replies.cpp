// Feeds arbitrary bytes, as the framework's tagged reply, to every reply
// reader of the media plug-in: text into a string and into buffers of
// several sizes, wide text, integers (signed and as a time), the error test.
// A reader either refuses and leaves its output alone, or writes within the
// room it was given, terminated.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "CPlAVObject.h"

using NSPlAVObject::CPlAVObject;
using NSPlAVObject::CQoxBase;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string reply(reinterpret_cast<const char*>(data), size);

    std::string text = "untouched";
    if (CQoxBase::GetASCII(reply, text) != (size > 0 && data[0] == 'A')) abort();
    for (size_t room : {size_t(1), size_t(2), size_t(16), size_t(1024)}) {
        char buffer[1024 + 1];
        std::memset(buffer, 0x5A, sizeof(buffer));
        const bool read = CQoxBase::GetASCII(reply, buffer, room);
        if (buffer[room] != 0x5A) abort();
        if (read && std::strlen(buffer) >= room) abort();
        const bool wide = CQoxBase::GetUNICODE(reply, buffer, room);
        if (buffer[room] != 0x5A) abort();
        if (wide && (size < 2 || data[0] != 'U' || std::strlen(buffer) >= room)) abort();
    }

    int value = 12345;
    const bool integer = CQoxBase::GetInteger(reply, &value);
    if (!integer && value != 12345) abort();
    if (integer && value != CQoxBase::DecimalValue(reply.substr(1))) abort();
    unsigned long time = 7;
    if (CPlAVObject::GetUnsignedLong(reply, &time) != integer) abort();
    if (integer && time != (value < 0 ? 0ul : static_cast<unsigned long>(value))) abort();
    if (CQoxBase::IsError(reply) != (size > 0 && data[0] == 'E')) abort();
    return 0;
}
