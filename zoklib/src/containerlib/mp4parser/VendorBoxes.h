#ifndef QUORVEX_MP4PARSER_VENDORBOXES_H
#define QUORVEX_MP4PARSER_VENDORBOXES_H

#include <cstdint>

#include "MovieBoxes.h"

namespace quorvex {
namespace containerlib {
namespace mp4parser {

// The service's stream header: file size, timescale, duration, offset of the
// first movie fragment and a fifth value, handed to the context's hook.
// Versions other than 0 carry the index position after them, which this
// class does not read.
class QuorvexHeaderBox : public FullBox {
public:
    static constexpr uint32_t TYPE = boxtype::UUID;
    static constexpr UuidBytes USER_TYPE = boxuuid::QUORVEX_HEADER;
    bool readSpecifics(Reader& reader, Context& context) override;
    void dumpSpecifics(Dumper& dumper) const override {
        dumper.field("offsetToFirstMoof_", offsetToFirstMoof_);
    }

    uint64_t fileSize = 0;
    uint64_t timescale = 0;
    uint64_t duration = 0;
    uint64_t offsetToFirstMoof_ = 0;
    uint64_t headerValue5 = 0;
};

// The service's stream index: one or more track index boxes.
class QuorvexIndexBox : public ContainerBox {
public:
    static constexpr uint32_t TYPE = boxtype::UUID;
    static constexpr UuidBytes USER_TYPE = boxuuid::QUORVEX_INDEX;
    static const BoxReadHandlerList& childHandlers();
    bool readSpecifics(Reader& reader, Context& context) override;
};

// A timescale and exactly one "tfra" whose entries go to a track index record.
class QuorvexTrackIndexBox : public FullBox {
public:
    static constexpr uint32_t TYPE = boxtype::UUID;
    static constexpr UuidBytes USER_TYPE = boxuuid::QUORVEX_TRACK_INDEX;
    static const BoxReadHandlerList& childHandlers();
    void clearSpecifics() override { children_.clear(); }
    bool readSpecifics(Reader& reader, Context& context) override;
    void dumpSpecifics(Dumper& dumper) const override;

    uint64_t timescale_ = 0;
    BoxList children_;
};

}  // namespace mp4parser
}  // namespace containerlib
}  // namespace quorvex

#endif
