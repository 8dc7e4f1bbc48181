#ifndef QUORVEX_MP4PARSER_MOVIEBOXES_H
#define QUORVEX_MP4PARSER_MOVIEBOXES_H

#include <cstdint>
#include <string>
#include <vector>

#include "BoxReadHandler.h"

namespace quorvex {
namespace containerlib {
namespace mp4parser {

// A box whose payload is child boxes, read with its class's child list.
class ContainerBox : public Box {
public:
    void clearSpecifics() override { children_.clear(); }
    void dumpSpecifics(Dumper& dumper) const override { dumpBoxList(children_, dumper); }

    BoxList children_;
};

class FileTypeBox : public Box {
public:
    static constexpr uint32_t TYPE = boxtype::FTYP;
    void clearSpecifics() override { compatible_brands_.clear(); }
    bool readSpecifics(Reader& reader, Context& context) override;
    void dumpSpecifics(Dumper& dumper) const override;

    uint32_t major_brand_ = 0;
    uint32_t minor_version_ = 0;
    std::vector<uint32_t> compatible_brands_;
};

class MediaDataBox : public Box {
public:
    static constexpr uint32_t TYPE = boxtype::MDAT;
    bool readSpecifics(Reader&, Context&) override { return true; }
};

// Calls the movie hooks around its children.
class MovieBox : public ContainerBox {
public:
    static constexpr uint32_t TYPE = boxtype::MOOV;
    static const BoxReadHandlerList& childHandlers();
    bool readSpecifics(Reader& reader, Context& context) override;
};

class MovieHeaderBox : public FullBox {
public:
    static constexpr uint32_t TYPE = boxtype::MVHD;
    bool readSpecifics(Reader& reader, Context& context) override;
    void dumpSpecifics(Dumper& dumper) const override;

    uint64_t creation_time_ = 0;
    uint64_t modification_time_ = 0;
    uint32_t timescale_ = 0;
    uint64_t duration_ = 0;
    int32_t rate_ = 0;
    int16_t volume_ = 0;
    std::vector<uint8_t> matrix_ = std::vector<uint8_t>(36, 0);
    uint32_t next_track_ID_ = 0;
};

// Opens a track record for the boxes below it.
class TrackBox : public ContainerBox {
public:
    static constexpr uint32_t TYPE = boxtype::TRAK;
    static const BoxReadHandlerList& childHandlers();
    bool readSpecifics(Reader& reader, Context& context) override;
};

class TrackHeaderBox : public FullBox {
public:
    static constexpr uint32_t TYPE = boxtype::TKHD;
    bool readSpecifics(Reader& reader, Context& context) override;
    void dumpSpecifics(Dumper& dumper) const override;

    uint64_t creation_time_ = 0;
    uint64_t modification_time_ = 0;
    uint32_t track_ID_ = 0;
    uint64_t duration_ = 0;
    int16_t layer_ = 0;
    int16_t alternate_group_ = 0;
    int16_t volume_ = 0;
    std::vector<uint8_t> matrix_ = std::vector<uint8_t>(36, 0);
    uint32_t width_ = 0;
    uint32_t height_ = 0;
};

class MediaBox : public ContainerBox {
public:
    static constexpr uint32_t TYPE = boxtype::MDIA;
    static const BoxReadHandlerList& childHandlers();
    bool readSpecifics(Reader& reader, Context& context) override;
};

class MediaHeaderBox : public FullBox {
public:
    static constexpr uint32_t TYPE = boxtype::MDHD;
    void clearSpecifics() override { language_.clear(); }
    bool readSpecifics(Reader& reader, Context& context) override;
    void dumpSpecifics(Dumper& dumper) const override;

    uint64_t creation_time_ = 0;
    uint64_t modification_time_ = 0;
    uint32_t timescale_ = 0;
    uint64_t duration_ = 0;
    std::string language_;
};

class HandlerBox : public FullBox {
public:
    static constexpr uint32_t TYPE = boxtype::HDLR;
    bool readSpecifics(Reader& reader, Context& context) override;
    void dumpSpecifics(Dumper& dumper) const override;

    uint32_t handler_type_ = 0;
};

class MediaInformationBox : public ContainerBox {
public:
    static constexpr uint32_t TYPE = boxtype::MINF;
    static const BoxReadHandlerList& childHandlers();
    bool readSpecifics(Reader& reader, Context& context) override;
};

class VideoMediaHeaderBox : public FullBox {
public:
    static constexpr uint32_t TYPE = boxtype::VMHD;
    bool readSpecifics(Reader& reader, Context& context) override;
    void dumpSpecifics(Dumper& dumper) const override;

    uint16_t graphicsmode_ = 0;
    uint16_t opcolor_red_ = 0;
    uint16_t opcolor_green_ = 0;
    uint16_t opcolor_blue_ = 0;
};

class SoundMediaHeaderBox : public FullBox {
public:
    static constexpr uint32_t TYPE = boxtype::SMHD;
    bool readSpecifics(Reader& reader, Context& context) override;
    void dumpSpecifics(Dumper& dumper) const override;

    int16_t balance_ = 0;
};

class DataInformationBox : public ContainerBox {
public:
    static constexpr uint32_t TYPE = boxtype::DINF;
    static const BoxReadHandlerList& childHandlers();
    bool readSpecifics(Reader& reader, Context& context) override;
};

class DataReferenceBox : public FullBox {
public:
    static constexpr uint32_t TYPE = boxtype::DREF;
    static const BoxReadHandlerList& childHandlers();
    void clearSpecifics() override { children_.clear(); }
    bool readSpecifics(Reader& reader, Context& context) override;
    void dumpSpecifics(Dumper& dumper) const override;

    uint32_t entry_count_ = 0;
    BoxList children_;
};

class DataEntryUrlBox : public FullBox {
public:
    static constexpr uint32_t TYPE = boxtype::URL_;
    bool readSpecifics(Reader& reader, Context&) override { return reader.good(); }
};

class DataEntryUrnBox : public FullBox {
public:
    static constexpr uint32_t TYPE = boxtype::URN_;
    bool readSpecifics(Reader& reader, Context&) override { return reader.good(); }
};

class SampleTableBox : public ContainerBox {
public:
    static constexpr uint32_t TYPE = boxtype::STBL;
    static const BoxReadHandlerList& childHandlers();
    bool readSpecifics(Reader& reader, Context& context) override;
};

// The sample entries of a video or sound track; the entries of tracks of
// other media are skipped and the track kept.
class SampleDescriptionBox : public FullBox {
public:
    static constexpr uint32_t TYPE = boxtype::STSD;
    static const BoxReadHandlerList& visualHandlers();
    static const BoxReadHandlerList& audioHandlers();
    void clearSpecifics() override { children_.clear(); }
    bool readSpecifics(Reader& reader, Context& context) override;
    void dumpSpecifics(Dumper& dumper) const override;

    uint32_t entry_count_ = 0;
    BoxList children_;
};

class TimeToSampleBox : public FullBox {
public:
    static constexpr uint32_t TYPE = boxtype::STTS;
    bool readSpecifics(Reader& reader, Context& context) override;
    void dumpSpecifics(Dumper& dumper) const override { dumper.field("entry_count_", entry_count_); }

    uint32_t entry_count_ = 0;
};

class CompositionOffsetBox : public FullBox {
public:
    static constexpr uint32_t TYPE = boxtype::CTTS;
    bool readSpecifics(Reader& reader, Context& context) override;
    void dumpSpecifics(Dumper& dumper) const override { dumper.field("entry_count_", entry_count_); }

    uint32_t entry_count_ = 0;
};

class SampleSizeBox : public FullBox {
public:
    static constexpr uint32_t TYPE = boxtype::STSZ;
    bool readSpecifics(Reader& reader, Context& context) override;
    void dumpSpecifics(Dumper& dumper) const override;

    uint32_t sample_size_ = 0;
    uint32_t sample_count_ = 0;
};

class SampleToChunkBox : public FullBox {
public:
    static constexpr uint32_t TYPE = boxtype::STSC;
    bool readSpecifics(Reader& reader, Context& context) override;
    void dumpSpecifics(Dumper& dumper) const override { dumper.field("entry_count_", entry_count_); }

    uint32_t entry_count_ = 0;
};

class ChunkOffsetBox : public FullBox {
public:
    static constexpr uint32_t TYPE = boxtype::STCO;
    bool readSpecifics(Reader& reader, Context& context) override;
    void dumpSpecifics(Dumper& dumper) const override { dumper.field("entry_count_", entry_count_); }

    uint32_t entry_count_ = 0;
};

}  // namespace mp4parser
}  // namespace containerlib
}  // namespace quorvex

#endif
