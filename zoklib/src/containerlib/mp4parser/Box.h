#ifndef QUORVEX_MP4PARSER_BOX_H
#define QUORVEX_MP4PARSER_BOX_H

#include <cstdint>
#include <memory>
#include <vector>

#include "BoxTypes.h"
#include "Context.h"
#include "Dumper.h"
#include "Reader.h"

namespace quorvex {
namespace containerlib {
namespace mp4parser {

// The extended type of a "uuid" box.
class UUID {
public:
    UUID() : bytes(16, 0) {}
    explicit UUID(const UuidBytes& value) : bytes(value.begin(), value.end()) {}
    bool operator==(const UUID& other) const { return bytes == other.bytes; }
    bool operator==(const UuidBytes& other) const;

    std::vector<uint8_t> bytes;
};

class Box;
typedef std::vector<std::shared_ptr<Box>> BoxList;

// One box of the file: the header every box has, and per class its own
// fields (readSpecifics/dumpSpecifics). Members carry the standard's field
// names, which are also the dump's labels.
class Box {
public:
    // Clears the class's own members.
    virtual void clearSpecifics();
    // Reads the class's own fields after the header; false fails the box.
    virtual bool readSpecifics(Reader& reader, Context& context) = 0;
    virtual void dumpSpecifics(Dumper& dumper) const;
    virtual ~Box();
    void reset();
    // Stores the header values, reads what follows them; answers valid_.
    virtual bool read(uint32_t boxType, uint64_t boxSize, uint64_t startOffset,
                      const std::shared_ptr<UUID>& userType, Context& context, Reader& reader);
    virtual void dump(Dumper& dumper) const;

    uint32_t boxType_ = 0;
    // All ones for a size field of 0 (the box runs to the end of its data).
    uint64_t boxSize_ = 0;
    uint64_t startOffset_ = 0;
    std::shared_ptr<UUID> userType_;
    bool valid_ = false;

protected:
    // The lines up to valid_.
    void dumpHeader(Dumper& dumper) const;
    // Stores the header values (after reset).
    void setHeader(uint32_t boxType, uint64_t boxSize, uint64_t startOffset,
                   const std::shared_ptr<UUID>& userType);
    // The box's bytes behind its header: what its payload may hold at most.
    static uint64_t bytesLeft(const Reader& reader) { return reader.available(); }
};

// A box with a version byte and 24 flag bits after its header.
class FullBox : public Box {
public:
    bool read(uint32_t boxType, uint64_t boxSize, uint64_t startOffset, const std::shared_ptr<UUID>& userType,
              Context& context, Reader& reader) override;
    void dump(Dumper& dumper) const override;
    // Bit n of the flags; false for n of 32 or more.
    bool flag(uint32_t bit) const { return bit < 32 && (flags_ >> bit & 1); }
    bool hasFlags(uint32_t mask) const { return (flags_ & mask) == mask; }

    uint32_t version_ = 0;
    uint32_t flags_ = 0;
};

// The base of visual and audio sample entries.
class SampleEntry : public Box {
public:
    bool read(uint32_t boxType, uint64_t boxSize, uint64_t startOffset, const std::shared_ptr<UUID>& userType,
              Context& context, Reader& reader) override;
    void dump(Dumper& dumper) const override;

    uint16_t data_reference_index_ = 0;
};

// A box of a type the enclosing list does not know; its bytes are skipped.
class UnknownBox : public Box {
public:
    bool readSpecifics(Reader& reader, Context& context) override;
    void dumpSpecifics(Dumper& dumper) const override;
};

// Dumps each box one level deeper.
void dumpBoxList(const BoxList& boxes, Dumper& dumper);

}  // namespace mp4parser
}  // namespace containerlib
}  // namespace quorvex

#endif
