#ifndef QUORVEX_MP4PARSER_FRAGMENTBOXES_H
#define QUORVEX_MP4PARSER_FRAGMENTBOXES_H

#include <cstdint>

#include "MovieBoxes.h"

namespace quorvex {
namespace containerlib {
namespace mp4parser {

class MovieExtendsBox : public ContainerBox {
public:
    static constexpr uint32_t TYPE = boxtype::MVEX;
    static const BoxReadHandlerList& childHandlers();
    bool readSpecifics(Reader& reader, Context& context) override;
};

class MovieExtendsHeaderBox : public FullBox {
public:
    static constexpr uint32_t TYPE = boxtype::MEHD;
    bool readSpecifics(Reader& reader, Context& context) override;
    void dumpSpecifics(Dumper& dumper) const override {
        dumper.field("fragment_duration_", fragment_duration_);
    }

    uint64_t fragment_duration_ = 0;
};

// The fragment defaults of one track, stored into its track record.
class TrackExtendsBox : public FullBox {
public:
    static constexpr uint32_t TYPE = boxtype::TREX;
    bool readSpecifics(Reader& reader, Context& context) override;
    void dumpSpecifics(Dumper& dumper) const override;

    uint32_t track_ID_ = 0;
    uint32_t default_sample_description_index_ = 0;
    uint32_t default_sample_duration_ = 0;
    uint32_t default_sample_size_ = 0;
    uint32_t default_sample_flags_ = 0;
};

class MovieFragmentBox : public ContainerBox {
public:
    static constexpr uint32_t TYPE = boxtype::MOOF;
    static const BoxReadHandlerList& childHandlers();
    bool readSpecifics(Reader& reader, Context& context) override;
};

class MovieFragmentHeaderBox : public FullBox {
public:
    static constexpr uint32_t TYPE = boxtype::MFHD;
    bool readSpecifics(Reader& reader, Context& context) override;
    void dumpSpecifics(Dumper& dumper) const override { dumper.field("sequence_number_", sequence_number_); }

    uint32_t sequence_number_ = 0;
};

class TrackFragmentBox : public ContainerBox {
public:
    static constexpr uint32_t TYPE = boxtype::TRAF;
    static const BoxReadHandlerList& childHandlers();
    bool readSpecifics(Reader& reader, Context& context) override;
};

// Sets the track fragment's defaults and where its data starts: an explicit
// base data offset, else the "moof" start when default-base-is-moof is set,
// else where the previous track fragment's data ended.
class TrackFragmentHeaderBox : public FullBox {
public:
    static constexpr uint32_t TYPE = boxtype::TFHD;
    bool readSpecifics(Reader& reader, Context& context) override;
    void dumpSpecifics(Dumper& dumper) const override;

    uint32_t track_ID_ = 0;
    uint64_t base_data_offset_ = 0;
    uint32_t sample_description_index_ = 0;
    uint32_t default_sample_duration_ = 0;
    uint32_t default_sample_size_ = 0;
    uint32_t default_sample_flags_ = 0;
};

// One record per sample in the current track fragment. Counts are checked
// against the box's bytes before the records are made, positions and times
// against 64-bit overflow, and a fragment's data may not reach 4 GiB past
// its "moof".
class TrackRunBox : public FullBox {
public:
    static constexpr uint32_t TYPE = boxtype::TRUN;
    // A run without per-sample fields cannot be measured against its bytes.
    static constexpr uint32_t MAX_SAMPLES_WITHOUT_FIELDS = 1u << 16;
    bool readSpecifics(Reader& reader, Context& context) override;
    void dumpSpecifics(Dumper& dumper) const override;

    uint32_t sample_count_ = 0;
    int32_t data_offset_ = 0;
    uint32_t first_sample_flags_ = 0;
};

class DisposableSamplesBox : public FullBox {
public:
    static constexpr uint32_t TYPE = boxtype::SDTP;
    bool readSpecifics(Reader& reader, Context& context) override;
};

// Sample group indexes of the "scnm" grouping; other groupings are skipped.
class SampleToGroupBox : public FullBox {
public:
    static constexpr uint32_t TYPE = boxtype::SBGP;
    bool readSpecifics(Reader& reader, Context& context) override;
    void dumpSpecifics(Dumper& dumper) const override;

    uint32_t grouping_type_ = 0;
    uint32_t entry_count_ = 0;
};

// The "scnm" group descriptions of a video track; other groupings and other
// tracks are skipped.
class SampleGroupDescriptionBox : public FullBox {
public:
    static constexpr uint32_t TYPE = boxtype::SGPD;
    bool readSpecifics(Reader& reader, Context& context) override;
    void dumpSpecifics(Dumper& dumper) const override;

    uint32_t grouping_type_ = 0;
    uint32_t default_length_ = 0;
    uint32_t entry_count_ = 0;
};

class MovieFragmentRandomAccessBox : public ContainerBox {
public:
    static constexpr uint32_t TYPE = boxtype::MFRA;
    static const BoxReadHandlerList& childHandlers();
    bool readSpecifics(Reader& reader, Context& context) override;
};

// Its entries go to the current track index, when there is one.
class TrackFragmentRandomAccessBox : public FullBox {
public:
    static constexpr uint32_t TYPE = boxtype::TFRA;
    bool readSpecifics(Reader& reader, Context& context) override;
    void dumpSpecifics(Dumper& dumper) const override;

    uint32_t track_ID_ = 0;
    uint16_t length_size_of_traf_num_ = 0;
    uint16_t length_size_of_trun_num_ = 0;
    uint16_t length_size_of_sample_num_ = 0;
    uint32_t number_of_entry_ = 0;
};

class MovieFragmentRandomAccessOffsetBox : public FullBox {
public:
    static constexpr uint32_t TYPE = boxtype::MFRO;
    bool readSpecifics(Reader& reader, Context& context) override;
    void dumpSpecifics(Dumper& dumper) const override { dumper.field("size_", size_); }

    uint32_t size_ = 0;
};

}  // namespace mp4parser
}  // namespace containerlib
}  // namespace quorvex

#endif
