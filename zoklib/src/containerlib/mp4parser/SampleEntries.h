#ifndef QUORVEX_MP4PARSER_SAMPLEENTRIES_H
#define QUORVEX_MP4PARSER_SAMPLEENTRIES_H

#include <cstdint>

#include "Descriptor.h"
#include "MovieBoxes.h"

namespace quorvex {
namespace containerlib {
namespace mp4parser {

// A sample entry of a "vide" track, of any box type.
class VisualSampleEntry : public SampleEntry {
public:
    static const BoxReadHandlerList& childHandlers();
    void clearSpecifics() override { children_.clear(); }
    bool readSpecifics(Reader& reader, Context& context) override;
    void dumpSpecifics(Dumper& dumper) const override;

    uint16_t width_ = 0;
    uint16_t height_ = 0;
    uint32_t horizresolution_ = 0;
    uint32_t vertresolution_ = 0;
    uint16_t frame_count_ = 0;
    uint16_t depth_ = 0;
    BoxList children_;
};

// A sample entry of a "soun" track, of any box type.
class AudioSampleEntry : public SampleEntry {
public:
    static const BoxReadHandlerList& childHandlers();
    void clearSpecifics() override { children_.clear(); }
    bool readSpecifics(Reader& reader, Context& context) override;
    void dumpSpecifics(Dumper& dumper) const override;

    uint16_t channelcount_ = 0;
    uint16_t samplesize_ = 0;
    uint32_t samplerate_ = 0;
    BoxList children_;
};

class PixelAspectRatioBox : public Box {
public:
    static constexpr uint32_t TYPE = boxtype::PASP;
    bool readSpecifics(Reader& reader, Context& context) override;
    void dumpSpecifics(Dumper& dumper) const override;

    uint32_t hSpacing_ = 0;
    uint32_t vSpacing_ = 0;
};

// The AVC decoder configuration record; its parameter sets go to the track.
// Bytes after the picture parameter sets (the chroma and bit-depth fields of
// the high profiles) are skipped.
class AVCConfigurationBox : public Box {
public:
    static constexpr uint32_t TYPE = boxtype::AVCC;
    bool readSpecifics(Reader& reader, Context& context) override;
    void dumpSpecifics(Dumper& dumper) const override;

    uint16_t configurationVersion_ = 0;
    uint16_t AVCProfileIndication_ = 0;
    uint16_t profile_compatibility_ = 0;
    uint16_t AVCLevelIndication_ = 0;
    uint16_t lengthSizeMinusOne_ = 0;
    uint32_t numOfSequenceParameterSets_ = 0;
    uint32_t numOfPictureParameterSets_ = 0;
};

// The MVC configuration record, which follows an "avcC" of the same length size.
class MVCConfigurationBox : public Box {
public:
    static constexpr uint32_t TYPE = boxtype::MVCC;
    bool readSpecifics(Reader& reader, Context& context) override;
    void dumpSpecifics(Dumper& dumper) const override;

    uint16_t configurationVersion_ = 0;
    uint16_t AVCProfileIndication_ = 0;
    uint16_t profile_compatibility_ = 0;
    uint16_t AVCLevelIndication_ = 0;
    bool complete_representation_ = false;
    bool explicit_au_track_ = false;
    uint16_t lengthSizeMinusOne_ = 0;
    uint32_t numOfSequenceParameterSets_ = 0;
    uint32_t numOfPictureParameterSets_ = 0;
};

class ESDBox : public FullBox {
public:
    static constexpr uint32_t TYPE = boxtype::ESDS;
    static const DescReadHandlerList& descriptorHandlers();
    void clearSpecifics() override { descriptors_.clear(); }
    bool readSpecifics(Reader& reader, Context& context) override;
    void dumpSpecifics(Dumper& dumper) const override { dumpDescriptorList(descriptors_, dumper); }

    DescriptorList descriptors_;
};

class ES_Descriptor : public BaseDescriptor {
public:
    static constexpr uint32_t TAG = 3;
    static const DescReadHandlerList& descriptorHandlers();
    void clearSpecifics() override { descriptors_.clear(); }
    bool readSpecifics(Reader& reader, Context& context) override;
    void dumpSpecifics(Dumper& dumper) const override;

    uint16_t ES_ID_ = 0;
    uint16_t streamDependenceFlag_ = 0;
    uint16_t URL_Flag_ = 0;
    uint16_t OCRstreamFlag_ = 0;
    uint16_t streamPriority_ = 0;
    uint16_t dependsOn_ES_ID_ = 0;
    uint16_t URLlength_ = 0;
    uint16_t OCR_ES_Id_ = 0;
    DescriptorList descriptors_;
};

class DecoderConfigDescriptor : public BaseDescriptor {
public:
    static constexpr uint32_t TAG = 4;
    static const DescReadHandlerList& descriptorHandlers();
    void clearSpecifics() override { descriptors_.clear(); }
    bool readSpecifics(Reader& reader, Context& context) override;
    void dumpSpecifics(Dumper& dumper) const override;

    uint16_t objectTypeIndication_ = 0;
    uint16_t streamType_ = 0;
    uint16_t upStream_ = 0;
    uint32_t bufferSizeDB_ = 0;
    uint32_t maxBitrate_ = 0;
    uint32_t avgBitrate_ = 0;
    DescriptorList descriptors_;
};

// Its content becomes the track's codec-specific data.
class DecoderSpecificInfo : public BaseDescriptor {
public:
    static constexpr uint32_t TAG = 5;
    bool readSpecifics(Reader& reader, Context& context) override;
};

// The system's own box of Ogg Vorbis specific information: its whole content
// becomes the track's codec-specific data.
class OggVorbisSpecificInfo : public FullBox {
public:
    static constexpr uint32_t TYPE = boxtype::OVSP;
    bool readSpecifics(Reader& reader, Context& context) override;
};

}  // namespace mp4parser
}  // namespace containerlib
}  // namespace quorvex

#endif
