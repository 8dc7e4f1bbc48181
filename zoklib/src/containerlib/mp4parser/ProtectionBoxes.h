#ifndef QUORVEX_MP4PARSER_PROTECTIONBOXES_H
#define QUORVEX_MP4PARSER_PROTECTIONBOXES_H

#include <cstdint>
#include <vector>

#include "MovieBoxes.h"

namespace quorvex {
namespace containerlib {
namespace mp4parser {

// Common-encryption boxes, in their standard form and, for "tenc", "senc" and
// "pssh", in their PIFF "uuid" form. They are read as data; nothing decrypts.

class ProtectionSchemeInfoBox : public ContainerBox {
public:
    static constexpr uint32_t TYPE = boxtype::SINF;
    static const BoxReadHandlerList& childHandlers();
    bool readSpecifics(Reader& reader, Context& context) override;
};

// The format a protected sample entry wraps; it replaces the entry's type.
class OriginalFormatBox : public Box {
public:
    static constexpr uint32_t TYPE = boxtype::FRMA;
    bool readSpecifics(Reader& reader, Context& context) override;
    void dumpSpecifics(Dumper& dumper) const override { dumper.fourCCField("data_format_", data_format_); }

    uint32_t data_format_ = 0;
};

class SchemeTypeBox : public FullBox {
public:
    static constexpr uint32_t TYPE = boxtype::SCHM;
    bool readSpecifics(Reader& reader, Context& context) override;
    void dumpSpecifics(Dumper& dumper) const override;

    uint32_t scheme_type_ = 0;
    uint32_t scheme_version_ = 0;
};

class SchemeInformationBox : public ContainerBox {
public:
    static constexpr uint32_t TYPE = boxtype::SCHI;
    static const BoxReadHandlerList& childHandlers();
    bool readSpecifics(Reader& reader, Context& context) override;
};

// The track's default encryption values, kept in the context when it
// supports the track's scheme.
class TrackEncryptionBox : public FullBox {
public:
    static constexpr uint32_t TYPE = boxtype::TENC;
    static constexpr UuidBytes PIFF_USER_TYPE = boxuuid::PIFF_TENC;
    bool readSpecifics(Reader& reader, Context& context) override;
    void dumpSpecifics(Dumper& dumper) const override;

    uint32_t default_AlgorithmID_ = 0;
    uint32_t default_IV_size_ = 0;
    std::vector<uint8_t> default_KID_ = std::vector<uint8_t>(16, 0);
};

// Per-sample initialisation vectors and subsample sizes of a track fragment.
class SampleEncryptionBox : public FullBox {
public:
    static constexpr uint32_t TYPE = boxtype::SENC;
    static constexpr UuidBytes PIFF_USER_TYPE = boxuuid::PIFF_SENC;
    bool readSpecifics(Reader& reader, Context& context) override;
    void dumpSpecifics(Dumper& dumper) const override;

    uint32_t AlgorithmID_ = 0;
    uint32_t IV_size_ = 0;
    std::vector<uint8_t> KID_ = std::vector<uint8_t>(16, 0);
    uint32_t sample_count_ = 0;
};

// A protection system's header; its data goes to the context's hook.
class ProtectionSystemSpecificHeaderBox : public FullBox {
public:
    static constexpr uint32_t TYPE = boxtype::PSSH;
    static constexpr UuidBytes PIFF_USER_TYPE = boxuuid::PIFF_PSSH;
    bool readSpecifics(Reader& reader, Context& context) override;
    void dumpSpecifics(Dumper& dumper) const override;

    std::vector<uint8_t> systemID_ = std::vector<uint8_t>(16, 0);
    uint32_t dataSize_ = 0;
};

}  // namespace mp4parser
}  // namespace containerlib
}  // namespace quorvex

#endif
