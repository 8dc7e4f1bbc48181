#ifndef QUORVEX_MP4PARSER_DESCRIPTOR_H
#define QUORVEX_MP4PARSER_DESCRIPTOR_H

#include <cstdint>
#include <memory>
#include <vector>

#include "BoxReadHandler.h"
#include "Context.h"
#include "Dumper.h"
#include "Reader.h"

namespace quorvex {
namespace containerlib {
namespace mp4parser {

// An MPEG-4 descriptor (one tag byte, an expandable size of up to four bytes,
// the payload), the descriptor counterpart of Box.
class BaseDescriptor {
public:
    virtual void clearSpecifics();
    virtual bool readSpecifics(Reader& reader, Context& context) = 0;
    virtual void dumpSpecifics(Dumper& dumper) const;
    virtual ~BaseDescriptor();
    void reset();
    // Unlike Box::read, does not test the reader before readSpecifics.
    bool read(uint32_t tag, uint32_t size, uint64_t startOffset, Context& context, Reader& reader);
    void dump(Dumper& dumper) const;

    uint32_t descriptorTag_ = 0;
    // The whole descriptor: tag, size bytes and payload.
    uint32_t descriptorSize_ = 0;
    uint64_t startOffset_ = 0;
    bool valid_ = false;
};

typedef std::vector<std::shared_ptr<BaseDescriptor>> DescriptorList;

class UnknownDescriptor : public BaseDescriptor {
public:
    bool readSpecifics(Reader& reader, Context& context) override;
    void dumpSpecifics(Dumper& dumper) const override;
};

class DescReadHandler {
public:
    explicit DescReadHandler(Cardinality c) : cardinality(c) {}
    virtual ~DescReadHandler();
    virtual bool matches(uint32_t tag) const = 0;
    virtual bool readDescriptor(uint32_t tag, uint32_t size, uint64_t startOffset, Context& context,
                                Reader& reader, DescriptorList& out) const = 0;

    const Cardinality cardinality;
};

typedef std::vector<std::shared_ptr<DescReadHandler>> DescReadHandlerList;

template <typename T>
class StandardDescReadHandler : public DescReadHandler {
public:
    using DescReadHandler::DescReadHandler;
    bool matches(uint32_t tag) const override { return tag == T::TAG; }
    bool readDescriptor(uint32_t tag, uint32_t size, uint64_t startOffset, Context& context, Reader& reader,
                        DescriptorList& out) const override {
        auto descriptor = std::make_shared<T>();
        if (!descriptor->read(tag, size, startOffset, context, reader)) return false;
        out.push_back(std::move(descriptor));
        return true;
    }
};

// Reads sibling descriptors until the reader's data ends; failures set the
// context's status as readBoxes does (2, 4, 5).
bool readDescriptors(Context& context, const DescReadHandlerList& handlers, DescriptorList& out,
                     Reader& reader);

void dumpDescriptorList(const DescriptorList& descriptors, Dumper& dumper);

}  // namespace mp4parser
}  // namespace containerlib
}  // namespace quorvex

#endif
