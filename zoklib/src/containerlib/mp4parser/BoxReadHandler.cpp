#include "BoxReadHandler.h"

namespace quorvex {
namespace containerlib {
namespace mp4parser {

BoxReadHandler::~BoxReadHandler() = default;

int readBoxHeader(Reader& reader, BoxHeader& header) {
    header = BoxHeader();
    header.offset = reader.position();
    uint32_t size = 0;
    reader.readBits(size, 32);
    reader.readBits(header.type, 32);
    if (!reader.good()) return 2;
    header.headerLength = 8;
    header.size = size;
    if (size == 1) {
        reader.readBits(header.size, 64);
        header.headerLength = 16;
    }
    if (header.type == boxtype::UUID) {
        header.userType = std::make_shared<UUID>();
        reader.readBytes(header.userType->bytes);
        header.headerLength += 16;
    }
    if (!reader.good()) return 2;
    header.toEnd = size == 0;
    if (header.toEnd) header.size = UINT64_MAX;
    return header.size < header.headerLength ? 3 : 0;
}

bool readBoxes(Context& context, const BoxReadHandlerList& handlers, BoxList& out, Reader& reader) {
    std::vector<uint32_t> counts(handlers.size(), 0);
    for (;;) {
        if (!reader.good()) {
            context.status = 2;
            return false;
        }
        if (reader.atEnd()) return requiredChildrenPresent(context, handlers, counts);

        BoxHeader header;
        if (const int status = readBoxHeader(reader, header)) {
            context.status = status;
            return false;
        }
        const uint32_t boxType = header.type;
        const uint64_t boxSize = header.size, startOffset = header.offset;
        const std::shared_ptr<UUID>& userType = header.userType;

        Reader child(&reader, boxSize - header.headerLength);
        size_t index = 0;
        while (index < handlers.size() && !handlers[index]->matches(boxType, userType.get())) ++index;
        if (index < handlers.size()) {
            const BoxReadHandler& handler = *handlers[index];
            if (counts[index] && (handler.cardinality == EXACTLY_ONE || handler.cardinality == AT_MOST_ONE)) {
                context.status = 4;
                return false;
            }
            if (!handler.readBox(boxType, boxSize, startOffset, userType, context, child, out)) {
                if (!context.status) context.status = 2;
                return false;
            }
            if (context.status) return false;
            ++counts[index];
        } else {
            auto unknown = std::make_shared<UnknownBox>();
            unknown->read(boxType, boxSize, startOffset, userType, context, child);
            out.push_back(std::move(unknown));
        }
        // Whatever the box left; a box longer than its enclosing data makes
        // the reader not good, which ends the loop above.
        child.skipRemaining();
    }
}

}  // namespace mp4parser
}  // namespace containerlib
}  // namespace quorvex
