// A PNG for the image tests, written by python3 (not by the encoder under
// test): w x h pixels, red on the left half and blue on the right.
#ifndef QUORVEX_VELMAR_TESTS_BRIDGES_SPLITPNG_H
#define QUORVEX_VELMAR_TESTS_BRIDGES_SPLITPNG_H

#include <string>

#include "ProcessRunner.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace test {

inline bool writeSplitPng(const std::string& path, int width, int height) {
    static const char* const kMakePng = R"PY(
import struct, sys, zlib
path, w, h = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
rows = b"".join(b"\0" + b"".join(bytes([255, 0, 0, 255]) if x < w // 2 else bytes([0, 0, 255, 255])
                                 for x in range(w)) for y in range(h))
with open(path, "wb") as out:
    out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
              + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
)PY";
    return quorvex::test::runPython(kMakePng, "", {path, std::to_string(width), std::to_string(height)})
               .exitCode == 0;
}

}  // namespace test
}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
