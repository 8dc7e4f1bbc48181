#include "BoxReadHandler.h"

namespace quorvex {
namespace containerlib {
namespace mp4parser {

BoxReadHandler::~BoxReadHandler() = default;

bool readBoxes(Context& context, const BoxReadHandlerList& handlers, BoxList& out, Reader& reader) {
    std::vector<uint32_t> counts(handlers.size(), 0);
    for (;;) {
        if (!reader.good()) {
            context.status = 2;
            return false;
        }
        if (reader.atEnd()) return requiredChildrenPresent(context, handlers, counts);

        const uint64_t startOffset = reader.position();
        uint32_t size = 0, boxType = 0;
        reader.readBits(size, 32);
        reader.readBits(boxType, 32);
        if (!reader.good()) {
            context.status = 2;
            return false;
        }
        uint64_t headerLength = 8, boxSize = size;
        if (size == 1) {
            reader.readBits(boxSize, 64);
            headerLength = 16;
        }
        std::shared_ptr<UUID> userType;
        if (boxType == boxtype::UUID) {
            userType = std::make_shared<UUID>();
            reader.readBytes(userType->bytes);
            headerLength += 16;
        }
        if (!reader.good()) {
            context.status = 2;
            return false;
        }
        if (size == 0) boxSize = UINT64_MAX;
        if (boxSize < headerLength) {
            context.status = 3;
            return false;
        }

        Reader child(&reader, boxSize - headerLength);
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
