#include "SampleEntries.h"

namespace quorvex {
namespace containerlib {
namespace mp4parser {

bool VisualSampleEntry::readSpecifics(Reader& reader, Context& context) {
    reader.skip(16);
    reader.readBits(width_, 16);
    reader.readBits(height_, 16);
    reader.readBits(horizresolution_, 32);
    reader.readBits(vertresolution_, 32);
    reader.skip(4);
    reader.readBits(frame_count_, 16);
    reader.skip(32);
    reader.readBits(depth_, 16);
    reader.skip(2);
    if (reader.good()) {
        TrackContext& track = *context.currentTrack;
        track.sampleEntryType = boxType_;
        track.width = width_;
        track.height = height_;
    }
    return readBoxes(context, childHandlers(), children_, reader);
}

void VisualSampleEntry::dumpSpecifics(Dumper& dumper) const {
    dumper.field("width_", width_);
    dumper.field("height_", height_);
    dumper.field("horizresolution_", horizresolution_);
    dumper.field("vertresolution_", vertresolution_);
    dumper.field("frame_count_", frame_count_);
    dumper.field("depth_", depth_);
    dumpBoxList(children_, dumper);
}

bool AudioSampleEntry::readSpecifics(Reader& reader, Context& context) {
    reader.skip(8);
    reader.readBits(channelcount_, 16);
    reader.readBits(samplesize_, 16);
    reader.skip(4);
    reader.readBits(samplerate_, 32);
    if (reader.good()) {
        TrackContext& track = *context.currentTrack;
        track.sampleEntryType = boxType_;
        track.channelCount = channelcount_;
        track.sampleSize = samplesize_;
        track.sampleRate = samplerate_;
    }
    return readBoxes(context, childHandlers(), children_, reader);
}

void AudioSampleEntry::dumpSpecifics(Dumper& dumper) const {
    dumper.field("channelcount_", channelcount_);
    dumper.field("samplesize_", samplesize_);
    dumper.field("samplerate_", samplerate_);
    dumpBoxList(children_, dumper);
}

bool PixelAspectRatioBox::readSpecifics(Reader& reader, Context& context) {
    reader.readBits(hSpacing_, 32);
    reader.readBits(vSpacing_, 32);
    if (!reader.good()) return false;
    context.currentTrack->hSpacing = hSpacing_;
    context.currentTrack->vSpacing = vSpacing_;
    return true;
}

void PixelAspectRatioBox::dumpSpecifics(Dumper& dumper) const {
    dumper.field("hSpacing_", hSpacing_);
    dumper.field("vSpacing_", vSpacing_);
}

namespace {
// count parameter sets, each a 16-bit length and its bytes, appended to the
// track's list; a length longer than the box holds fails before the buffer
// is sized.
bool readParameterSets(Reader& reader, uint32_t count, TrackContext::ParameterSets& sets) {
    for (uint32_t i = 0; i < count; ++i) {
        auto set = std::make_shared<std::vector<uint8_t>>();
        sets.push_back(set);
        uint16_t length = 0;
        if (!reader.readBits(length, 16) || length > reader.available()) return false;
        set->resize(length);
        reader.readBytes(*set);
    }
    return reader.good();
}

void dumpConfigurationHeader(Dumper& dumper, uint16_t version, uint16_t profile, uint16_t compatibility,
                             uint16_t level) {
    dumper.field("configurationVersion_", version);
    dumper.field("AVCProfileIndication_", profile);
    dumper.field("profile_compatibility_", compatibility);
    dumper.field("AVCLevelIndication_", level);
}
}  // namespace

bool AVCConfigurationBox::readSpecifics(Reader& reader, Context& context) {
    TrackContext& track = *context.currentTrack;
    reader.readBits(configurationVersion_, 8);
    reader.readBits(AVCProfileIndication_, 8);
    reader.readBits(profile_compatibility_, 8);
    reader.readBits(AVCLevelIndication_, 8);
    reader.skipBits(6);
    reader.readBits(lengthSizeMinusOne_, 2);
    reader.skipBits(3);
    reader.readBits(numOfSequenceParameterSets_, 5);
    if (!reader.good()) return false;
    track.nalUnitLengthSize = lengthSizeMinusOne_ + 1u;
    if (!readParameterSets(reader, numOfSequenceParameterSets_, track.sequenceParameterSets)) return false;
    if (!reader.readBits(numOfPictureParameterSets_, 8)) return false;
    return readParameterSets(reader, numOfPictureParameterSets_, track.pictureParameterSets);
}

void AVCConfigurationBox::dumpSpecifics(Dumper& dumper) const {
    dumpConfigurationHeader(dumper, configurationVersion_, AVCProfileIndication_, profile_compatibility_,
                            AVCLevelIndication_);
    dumper.field("lengthSizeMinusOne_", lengthSizeMinusOne_);
    dumper.field("numOfSequenceParameterSets_", numOfSequenceParameterSets_);
    dumper.field("numOfPictureParameterSets_", numOfPictureParameterSets_);
}

bool MVCConfigurationBox::readSpecifics(Reader& reader, Context& context) {
    TrackContext& track = *context.currentTrack;
    reader.readBits(configurationVersion_, 8);
    reader.readBits(AVCProfileIndication_, 8);
    reader.readBits(profile_compatibility_, 8);
    reader.readBits(AVCLevelIndication_, 8);
    uint8_t bit = 0;
    reader.readBits(bit, 1);
    complete_representation_ = bit;
    reader.readBits(bit, 1);
    explicit_au_track_ = bit;
    reader.skipBits(4);
    reader.readBits(lengthSizeMinusOne_, 2);
    reader.skipBits(1);
    reader.readBits(numOfSequenceParameterSets_, 7);
    if (!reader.good()) return false;
    if (lengthSizeMinusOne_ + 1u != track.nalUnitLengthSize) return false;
    if (!readParameterSets(reader, numOfSequenceParameterSets_, track.mvcSequenceParameterSets)) return false;
    if (!reader.readBits(numOfPictureParameterSets_, 8)) return false;
    return readParameterSets(reader, numOfPictureParameterSets_, track.mvcPictureParameterSets);
}

void MVCConfigurationBox::dumpSpecifics(Dumper& dumper) const {
    dumpConfigurationHeader(dumper, configurationVersion_, AVCProfileIndication_, profile_compatibility_,
                            AVCLevelIndication_);
    dumper.field("complete_representation_", complete_representation_);
    dumper.field("explicit_au_track_", explicit_au_track_);
    dumper.field("lengthSizeMinusOne_", lengthSizeMinusOne_);
    dumper.field("numOfSequenceParameterSets_", numOfSequenceParameterSets_);
    dumper.field("numOfPictureParameterSets_", numOfPictureParameterSets_);
}

bool ESDBox::readSpecifics(Reader& reader, Context& context) {
    return readDescriptors(context, descriptorHandlers(), descriptors_, reader);
}

bool ES_Descriptor::readSpecifics(Reader& reader, Context& context) {
    reader.readBits(ES_ID_, 16);
    reader.readBits(streamDependenceFlag_, 1);
    reader.readBits(URL_Flag_, 1);
    reader.readBits(OCRstreamFlag_, 1);
    reader.readBits(streamPriority_, 5);
    if (!reader.good()) return false;
    if (streamDependenceFlag_) reader.readBits(dependsOn_ES_ID_, 16);
    if (URL_Flag_) {
        if (!reader.readBits(URLlength_, 8)) return false;
        reader.skip(URLlength_);
    }
    if (OCRstreamFlag_) reader.readBits(OCR_ES_Id_, 16);
    return readDescriptors(context, descriptorHandlers(), descriptors_, reader);
}

void ES_Descriptor::dumpSpecifics(Dumper& dumper) const {
    dumper.field("ES_ID_", ES_ID_);
    dumper.field("streamDependenceFlag_", streamDependenceFlag_);
    dumper.field("URL_Flag_", URL_Flag_);
    dumper.field("OCRstreamFlag_", OCRstreamFlag_);
    dumper.field("streamPriority_", streamPriority_);
    if (streamDependenceFlag_) dumper.field("dependsOn_ES_ID_", dependsOn_ES_ID_);
    if (URL_Flag_) dumper.field("URLlength_", URLlength_);
    if (OCRstreamFlag_) dumper.field("OCR_ES_Id_", OCR_ES_Id_);
    dumpDescriptorList(descriptors_, dumper);
}

bool DecoderConfigDescriptor::readSpecifics(Reader& reader, Context& context) {
    reader.readBits(objectTypeIndication_, 8);
    reader.readBits(streamType_, 6);
    reader.readBits(upStream_, 1);
    reader.skipBits(1);
    reader.readBits(bufferSizeDB_, 24);
    reader.readBits(maxBitrate_, 32);
    reader.readBits(avgBitrate_, 32);
    return readDescriptors(context, descriptorHandlers(), descriptors_, reader);
}

void DecoderConfigDescriptor::dumpSpecifics(Dumper& dumper) const {
    dumper.field("objectTypeIndication_", objectTypeIndication_);
    dumper.field("streamType_", streamType_);
    dumper.field("upStream_", upStream_);
    dumper.field("bufferSizeDB_", bufferSizeDB_);
    dumper.field("maxBitrate_", maxBitrate_);
    dumper.field("avgBitrate_", avgBitrate_);
    dumpDescriptorList(descriptors_, dumper);
}

namespace {
// The content after an item's header becomes the track's codec-specific
// data; it must fit the bytes that really remain before the buffer grows.
bool readCodecSpecificData(Reader& reader, Context& context, uint64_t wholeSize, uint64_t startOffset) {
    const uint64_t headerLength = reader.position() - startOffset;
    if (wholeSize < headerLength) return false;
    const uint64_t content = wholeSize - headerLength;
    if (content) {
        if (content > reader.available()) return false;
        std::vector<uint8_t>& data = context.currentTrack->codecSpecificData;
        data.resize(content);
        reader.readBytes(data);
    }
    return reader.good();
}
}  // namespace

bool DecoderSpecificInfo::readSpecifics(Reader& reader, Context& context) {
    return readCodecSpecificData(reader, context, descriptorSize_, startOffset_);
}

bool OggVorbisSpecificInfo::readSpecifics(Reader& reader, Context& context) {
    return readCodecSpecificData(reader, context, boxSize_, startOffset_);
}

}  // namespace mp4parser
}  // namespace containerlib
}  // namespace quorvex
