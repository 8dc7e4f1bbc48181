#ifndef QUORVEX_ASE_TESTS_TITLESLICES_H
#define QUORVEX_ASE_TESTS_TITLESLICES_H

// A title's bytes cut the way a sink must receive them, read straight from
// the file with a plain box walk (not through the engine's parser).
#include <cstdint>
#include <string>
#include <vector>

namespace quorvex {
namespace test {

struct TopBox {
    std::string type;
    size_t offset, size;
};

// The file's top-level boxes, read straight from the bytes.
inline std::vector<TopBox> topBoxes(const std::string& bytes) {
    std::vector<TopBox> boxes;
    size_t at = 0;
    while (at + 8 <= bytes.size()) {
        const auto b = [&](size_t i) { return uint64_t(uint8_t(bytes[at + i])); };
        uint64_t size = b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
        if (size == 1) {
            size = 0;
            for (size_t i = 8; i < 16; ++i) size = size << 8 | b(i);
        }
        if (size == 0) size = bytes.size() - at;
        boxes.push_back({bytes.substr(at + 4, 4), at, size_t(size)});
        at += size;
    }
    return boxes;
}

// The first top-level box of that type, whole.
inline std::string topBox(const std::string& bytes, const std::string& type) {
    for (const TopBox& b : topBoxes(bytes))
        if (b.type == type) return bytes.substr(b.offset, b.size);
    return std::string();
}

// The file's slices from one movie fragment to the next, the last to the
// end of the file, merged in groups of `entries`.
inline std::vector<std::string> fragmentSlices(const std::string& bytes, size_t entries) {
    std::vector<size_t> starts;
    for (const TopBox& b : topBoxes(bytes))
        if (b.type == "moof") starts.push_back(b.offset);
    std::vector<std::string> slices;
    for (size_t i = 0; i < starts.size(); i += entries) {
        const size_t end = i + entries < starts.size() ? starts[i + entries] : bytes.size();
        slices.push_back(bytes.substr(starts[i], end - starts[i]));
    }
    return slices;
}

}  // namespace test
}  // namespace quorvex

#endif
