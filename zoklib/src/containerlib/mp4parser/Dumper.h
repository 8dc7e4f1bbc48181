#ifndef QUORVEX_MP4PARSER_DUMPER_H
#define QUORVEX_MP4PARSER_DUMPER_H

#include <cstdint>
#include <string>

namespace quorvex {
namespace containerlib {
namespace mp4parser {

// Builds the lines of a box tree's text dump, each indented by four spaces
// per level; output decides where a finished line goes (nowhere here).
class Dumper {
public:
    virtual void output(const std::string& line);
    virtual ~Dumper();

    void text(const std::string& text);
    void field(const std::string& label, int16_t value);
    void field(const std::string& label, int32_t value);
    void field(const std::string& label, int64_t value);
    void field(const std::string& label, uint16_t value);
    void field(const std::string& label, uint32_t value);
    void field(const std::string& label, uint64_t value);
    void field(const std::string& label, bool value);
    void field(const std::string& label, const std::string& value);
    void field(const std::string& label, const char* value) { field(label, std::string(value)); }
    // 'abcd'
    void fourCCField(const std::string& label, uint32_t code);
    // '00000000 00000000 00000000 00000001'b
    void bitsField(const std::string& label, uint32_t bits);
    // Bytes 3 2 1 0 - 5 4 - 7 6 - 8 9 - 10..15 in upper-case hexadecimal.
    void uuidField(const std::string& label, const uint8_t* bytes);
    // "{ 0x10000,0x0,...}" of nine big-endian 32-bit numbers.
    void matrixField(const std::string& label, const uint8_t* bytes);
    void indent() { ++level; }
    void outdent() {
        if (level) --level;
    }

    uint32_t level = 0;

private:
    void line(const std::string& text);
};

// Writes each line and a newline to standard output.
class ConsoleDumper : public Dumper {
public:
    void output(const std::string& line) override;
};

}  // namespace mp4parser
}  // namespace containerlib
}  // namespace quorvex

#endif
