#include "Descriptor.h"

namespace quorvex {
namespace containerlib {
namespace mp4parser {

void BaseDescriptor::clearSpecifics() {}
void BaseDescriptor::dumpSpecifics(Dumper&) const {}
BaseDescriptor::~BaseDescriptor() = default;

void BaseDescriptor::reset() {
    valid_ = false;
    clearSpecifics();
}

bool BaseDescriptor::read(uint32_t tag, uint32_t size, uint64_t startOffset, Context& context,
                          Reader& reader) {
    reset();
    descriptorTag_ = tag;
    descriptorSize_ = size;
    startOffset_ = startOffset;
    valid_ = readSpecifics(reader, context);
    return valid_;
}

void BaseDescriptor::dump(Dumper& dumper) const {
    dumper.text("===================");
    dumper.field("descriptorTag_", descriptorTag_);
    dumper.field("descriptorSize_", descriptorSize_);
    dumper.field("startOffset_", startOffset_);
    dumper.field("valid_", valid_);
    dumpSpecifics(dumper);
}

bool UnknownDescriptor::readSpecifics(Reader&, Context&) {
    return true;
}
void UnknownDescriptor::dumpSpecifics(Dumper& dumper) const {
    dumper.text("*** Unknown Descriptor ***");
}

DescReadHandler::~DescReadHandler() = default;

bool readDescriptors(Context& context, const DescReadHandlerList& handlers, DescriptorList& out,
                     Reader& reader) {
    std::vector<uint32_t> counts(handlers.size(), 0);
    for (;;) {
        if (!reader.good()) {
            context.status = 2;
            return false;
        }
        if (reader.atEnd()) return requiredChildrenPresent(context, handlers, counts);
        const uint64_t startOffset = reader.position();
        uint32_t tag = 0, payload = 0, headerLength = 1;
        reader.readBits(tag, 8);
        for (int i = 0; i < 4; ++i) {
            uint32_t byte = 0;
            reader.readBits(byte, 8);
            ++headerLength;
            payload = payload << 7 | (byte & 0x7F);
            if (!(byte & 0x80)) break;
        }
        // A payload the enclosing data cannot hold fails here, before any
        // descriptor sizes a buffer from it.
        if (!reader.good() || payload > reader.available()) {
            context.status = 2;
            return false;
        }
        Reader child(&reader, payload);
        size_t index = 0;
        while (index < handlers.size() && !handlers[index]->matches(tag)) ++index;
        if (index < handlers.size()) {
            const DescReadHandler& handler = *handlers[index];
            if (counts[index] && (handler.cardinality == EXACTLY_ONE || handler.cardinality == AT_MOST_ONE)) {
                context.status = 4;
                return false;
            }
            if (!handler.readDescriptor(tag, payload + headerLength, startOffset, context, child, out)) {
                if (!context.status) context.status = 2;
                return false;
            }
            if (context.status) return false;
            ++counts[index];
        } else {
            auto unknown = std::make_shared<UnknownDescriptor>();
            unknown->read(tag, payload + headerLength, startOffset, context, child);
            out.push_back(std::move(unknown));
        }
        child.skipRemaining();
    }
}

void dumpDescriptorList(const DescriptorList& descriptors, Dumper& dumper) {
    dumper.indent();
    for (const auto& descriptor : descriptors) descriptor->dump(dumper);
    dumper.outdent();
}

}  // namespace mp4parser
}  // namespace containerlib
}  // namespace quorvex
