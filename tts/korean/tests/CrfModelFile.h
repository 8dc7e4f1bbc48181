#pragma once

#include <stdint.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

namespace kofront_test {

// Writes "#binary,crf" model files for the tests: features with their
// (label index, weight) pairs, and the labels, in file order.
struct CrfModelFile {
    std::vector<std::pair<std::string, std::vector<std::pair<int, float>>>> features;
    std::vector<std::string> labels;

    std::string bytes() const {
        std::string out = "#binary,crf";
        u32(out, static_cast<uint32_t>(features.size()));
        for (const auto& f : features) text(out, f.first);
        u32(out, static_cast<uint32_t>(labels.size()));
        for (const auto& l : labels) text(out, l);
        u32(out, static_cast<uint32_t>(features.size()));
        std::vector<float> weights;
        for (const auto& f : features) {
            out += static_cast<char>(f.second.size());
            for (const auto& pair : f.second) {
                out += static_cast<char>(pair.first);
                weights.push_back(pair.second);
            }
        }
        u32(out, static_cast<uint32_t>(weights.size()));
        for (float w : weights) {
            uint32_t bits;
            memcpy(&bits, &w, 4);
            u32(out, bits);
        }
        return out;
    }

    static void u32(std::string& out, uint32_t v) {
        for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
    }
    static void text(std::string& out, const std::string& t) {
        out += static_cast<char>(t.size());
        out += t;
    }
};

}  // namespace kofront_test
