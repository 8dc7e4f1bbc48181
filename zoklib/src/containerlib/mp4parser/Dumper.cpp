#include "Dumper.h"

#include <cstdio>

namespace quorvex {
namespace containerlib {
namespace mp4parser {

void Dumper::output(const std::string&) {}
Dumper::~Dumper() = default;

void Dumper::line(const std::string& text) {
    output(std::string(4 * level, ' ') + text);
}

void Dumper::text(const std::string& text) {
    line(text);
}
void Dumper::field(const std::string& label, int16_t value) {
    line(label + ": " + std::to_string(value));
}
void Dumper::field(const std::string& label, int32_t value) {
    line(label + ": " + std::to_string(value));
}
void Dumper::field(const std::string& label, int64_t value) {
    line(label + ": " + std::to_string(value));
}
void Dumper::field(const std::string& label, uint16_t value) {
    line(label + ": " + std::to_string(value));
}
void Dumper::field(const std::string& label, uint32_t value) {
    line(label + ": " + std::to_string(value));
}
void Dumper::field(const std::string& label, uint64_t value) {
    line(label + ": " + std::to_string(value));
}
void Dumper::field(const std::string& label, bool value) {
    line(label + ": " + (value ? "1" : "0"));
}
void Dumper::field(const std::string& label, const std::string& value) {
    line(label + ": " + value);
}

void Dumper::fourCCField(const std::string& label, uint32_t code) {
    std::string text = label + ": '";
    for (int shift = 24; shift >= 0; shift -= 8) text += static_cast<char>(code >> shift & 0xFF);
    line(text + "'");
}

void Dumper::bitsField(const std::string& label, uint32_t bits) {
    std::string text = label + ": '";
    for (int bit = 31; bit >= 0; --bit) {
        text += (bits >> bit & 1) ? '1' : '0';
        if (bit % 8 == 0 && bit) text += ' ';
    }
    line(text + "'b");
}

void Dumper::uuidField(const std::string& label, const uint8_t* bytes) {
    static const int order[] = {3, 2, 1, 0, -1, 5, 4, -1, 7, 6, -1, 8, 9, -1, 10, 11, 12, 13, 14, 15};
    std::string text = label + ": '";
    char hex[3];
    for (int index : order) {
        if (index < 0) {
            text += '-';
            continue;
        }
        snprintf(hex, sizeof hex, "%02X", bytes[index]);
        text += hex;
    }
    line(text + "'");
}

void Dumper::matrixField(const std::string& label, const uint8_t* bytes) {
    std::string text = label + ": { ";
    char number[16];
    for (int i = 0; i < 9; ++i) {
        const uint32_t value = static_cast<uint32_t>(bytes[4 * i]) << 24 | bytes[4 * i + 1] << 16 |
                               bytes[4 * i + 2] << 8 | bytes[4 * i + 3];
        snprintf(number, sizeof number, "0x%x,", value);
        text += number;
    }
    line(text + "}");
}

void ConsoleDumper::output(const std::string& line) {
    fputs(line.c_str(), stdout);
    fputc('\n', stdout);
}

}  // namespace mp4parser
}  // namespace containerlib
}  // namespace quorvex
