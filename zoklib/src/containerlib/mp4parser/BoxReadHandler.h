#ifndef QUORVEX_MP4PARSER_BOXREADHANDLER_H
#define QUORVEX_MP4PARSER_BOXREADHANDLER_H

#include <cstdint>
#include <memory>
#include <vector>

#include "Box.h"

namespace quorvex {
namespace containerlib {
namespace mp4parser {

// How many boxes of one handler an enclosing box takes.
enum Cardinality {
    ONE_OR_MORE = 0,
    EXACTLY_ONE = 1,
    ANY_NUMBER = 2,
    AT_MOST_ONE = 3,
};

// Maps a box type (and user type) to a box class and reads boxes of it.
class BoxReadHandler {
public:
    explicit BoxReadHandler(Cardinality c) : cardinality(c) {}
    virtual ~BoxReadHandler();
    virtual bool matches(uint32_t boxType, const UUID* userType) const = 0;
    // Creates a box, reads it and appends it to out when the read succeeds.
    virtual bool readBox(uint32_t boxType, uint64_t boxSize, uint64_t startOffset,
                         const std::shared_ptr<UUID>& userType, Context& context, Reader& reader,
                         BoxList& out) const = 0;

    const Cardinality cardinality;
};

// First match wins.
typedef std::vector<std::shared_ptr<BoxReadHandler>> BoxReadHandlerList;

template <typename T>
class BoxReadHandlerOf : public BoxReadHandler {
public:
    using BoxReadHandler::BoxReadHandler;
    bool readBox(uint32_t boxType, uint64_t boxSize, uint64_t startOffset,
                 const std::shared_ptr<UUID>& userType, Context& context, Reader& reader,
                 BoxList& out) const override {
        auto box = std::make_shared<T>();
        if (!box->read(boxType, boxSize, startOffset, userType, context, reader)) return false;
        out.push_back(std::move(box));
        return true;
    }
};

// The box type is T's.
template <typename T>
class StandardBoxReadHandler : public BoxReadHandlerOf<T> {
public:
    using BoxReadHandlerOf<T>::BoxReadHandlerOf;
    bool matches(uint32_t boxType, const UUID*) const override { return boxType == T::TYPE; }
};

// A "uuid" box with T's user type.
template <typename T>
class ExtendedBoxReadHandler : public BoxReadHandlerOf<T> {
public:
    using BoxReadHandlerOf<T>::BoxReadHandlerOf;
    bool matches(uint32_t boxType, const UUID* userType) const override {
        return boxType == boxtype::UUID && userType && *userType == T::USER_TYPE;
    }
};

// T's box type, or a "uuid" box with T's PIFF user type.
template <typename T>
class DualBoxReadHandler : public BoxReadHandlerOf<T> {
public:
    using BoxReadHandlerOf<T>::BoxReadHandlerOf;
    bool matches(uint32_t boxType, const UUID* userType) const override {
        return boxType == T::TYPE || (boxType == boxtype::UUID && userType && *userType == T::PIFF_USER_TYPE);
    }
};

// Any box type: the entries of a sample description.
template <typename T>
class SampleEntryReadHandler : public BoxReadHandlerOf<T> {
public:
    using BoxReadHandlerOf<T>::BoxReadHandlerOf;
    bool matches(uint32_t, const UUID*) const override { return true; }
};

template <template <typename> class Handler, typename T>
std::shared_ptr<BoxReadHandler> handler(Cardinality cardinality) {
    return std::make_shared<Handler<T>>(cardinality);
}

template <typename T>
std::shared_ptr<BoxReadHandler> standard(Cardinality cardinality) {
    return handler<StandardBoxReadHandler, T>(cardinality);
}

// Once an enclosing box's data has ended: false with status 5 when a handler
// that must match (one or more, exactly one) matched nothing. For the box and
// the descriptor handler lists alike.
template <typename Handlers>
bool requiredChildrenPresent(Context& context, const Handlers& handlers,
                             const std::vector<uint32_t>& counts) {
    for (size_t i = 0; i < handlers.size(); ++i) {
        const auto cardinality = handlers[i]->cardinality;
        if (counts[i] == 0 && (cardinality == ONE_OR_MORE || cardinality == EXACTLY_ONE)) {
            context.status = 5;
            return false;
        }
    }
    return true;
}

// The header of one box as read from the data.
struct BoxHeader {
    uint64_t offset = 0;  // of the box's first byte
    uint32_t type = 0;
    // The whole box, header included; UINT64_MAX for a size field of 0.
    uint64_t size = 0;
    uint64_t headerLength = 0;
    bool toEnd = false;              // a size field of 0: the box runs to the end of the data
    std::shared_ptr<UUID> userType;  // "uuid" boxes only
};

// Reads one box header (size, type, 64-bit size, user type) at the reader's
// position: 0, or the parse status of the failure: 2 when the data ends
// within it, 3 when its size is below its own length.
int readBoxHeader(Reader& reader, BoxHeader& header);

// Reads sibling boxes until the reader's data ends. True only when the data
// ended cleanly with every cardinality kept; otherwise false with the
// context's status set (a hook's own non-zero status also ends it).
bool readBoxes(Context& context, const BoxReadHandlerList& handlers, BoxList& out, Reader& reader);

// A container that opens a context record: the begin operation (a non-zero
// status then fails the box), its own fields, its children, the end operation.
template <typename Fields>
bool readHookedChildren(Context& context, void (Context::*begin)(uint64_t, uint64_t), void (Context::*end)(),
                        const Box& box, const BoxReadHandlerList& handlers, BoxList& out, Reader& reader,
                        Fields fields) {
    (context.*begin)(box.startOffset_, box.boxSize_);
    if (context.status) return false;
    if (!fields() || !readBoxes(context, handlers, out, reader)) return false;
    (context.*end)();
    return true;
}

// Version 0 and 1 of a full box: 32- or 64-bit times; false for others.
inline bool readTime(Reader& reader, uint32_t version, uint64_t& value) {
    return reader.readBits(value, version == 1 ? 64 : 32);
}

}  // namespace mp4parser
}  // namespace containerlib
}  // namespace quorvex

#endif
