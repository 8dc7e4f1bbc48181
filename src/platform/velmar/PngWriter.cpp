#include "PngWriter.h"

#include <zlib.h>

#include <string>

#include "ZLib.h"

namespace quorvex {
namespace application {
namespace velmar {

namespace {

void put32(std::string& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xff);
}

void chunk(std::string& out, const char* type, const std::string& data) {
    put32(out, static_cast<uint32_t>(data.size()));
    const std::string body = std::string(type, 4) + data;
    out += body;
    put32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

}  // namespace

base::DataBuffer PngWriter::encode(int32_t width, int32_t height, const uint8_t* rgba) {
    if (width <= 0 || height <= 0 || !rgba) return base::DataBuffer();
    std::string header;
    put32(header, static_cast<uint32_t>(width));
    put32(header, static_cast<uint32_t>(height));
    header += std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, deflate, no filter, no interlace
    const size_t line = size_t(width) * 4;
    std::string rows;
    rows.reserve((line + 1) * size_t(height));
    for (int32_t y = 0; y < height; ++y) {
        rows += '\0';  // filter: none
        rows.append(reinterpret_cast<const char*>(rgba) + line * size_t(y), line);
    }
    std::string compressed;
    if (!base::ZLib::compress(compressed, rows).ok()) return base::DataBuffer();
    std::string png("\x89PNG\r\n\x1a\n", 8);
    chunk(png, "IHDR", header);
    chunk(png, "IDAT", compressed);
    chunk(png, "IEND", std::string());
    return base::DataBuffer(png);
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
