#include "MovieBoxes.h"

namespace quorvex {
namespace containerlib {
namespace mp4parser {

namespace {
bool noFields() {
    return true;
}
}  // namespace

bool FileTypeBox::readSpecifics(Reader& reader, Context&) {
    reader.readBits(major_brand_, 32);
    reader.readBits(minor_version_, 32);
    while (reader.good() && !reader.atEnd()) {
        uint32_t brand = 0;
        if (reader.readBits(brand, 32)) compatible_brands_.push_back(brand);
    }
    return reader.good();
}

void FileTypeBox::dumpSpecifics(Dumper& dumper) const {
    dumper.fourCCField("major_brand_", major_brand_);
    dumper.field("minor_version_", minor_version_);
    for (uint32_t brand : compatible_brands_) dumper.fourCCField("compatible_brands_", brand);
}

bool MovieBox::readSpecifics(Reader& reader, Context& context) {
    return readHookedChildren(context, &Context::movieBoxBegin, &Context::movieBoxEnd, *this, childHandlers(),
                              children_, reader, noFields);
}

bool MovieHeaderBox::readSpecifics(Reader& reader, Context&) {
    if (version_ > 1) return false;
    readTime(reader, version_, creation_time_);
    readTime(reader, version_, modification_time_);
    reader.readBits(timescale_, 32);
    readTime(reader, version_, duration_);
    reader.readBits(rate_, 32);
    reader.readBits(volume_, 16);
    reader.skip(10);
    reader.readBytes(matrix_);
    reader.skip(24);
    reader.readBits(next_track_ID_, 32);
    // Every time of the movie is counted in this timescale.
    return reader.good() && timescale_ != 0;
}

void MovieHeaderBox::dumpSpecifics(Dumper& dumper) const {
    dumper.field("creation_time_", creation_time_);
    dumper.field("modification_time_", modification_time_);
    dumper.field("timescale_", timescale_);
    dumper.field("duration_", duration_);
    dumper.field("rate_", rate_);
    dumper.field("volume_", volume_);
    dumper.matrixField("matrix_", matrix_.data());
    dumper.field("next_track_ID_", next_track_ID_);
}

bool TrackBox::readSpecifics(Reader& reader, Context& context) {
    return readHookedChildren(context, &Context::trackBoxBegin, &Context::trackBoxEnd, *this, childHandlers(),
                              children_, reader, noFields);
}

bool TrackHeaderBox::readSpecifics(Reader& reader, Context& context) {
    if (version_ > 1) return false;
    readTime(reader, version_, creation_time_);
    readTime(reader, version_, modification_time_);
    reader.readBits(track_ID_, 32);
    reader.skip(4);
    readTime(reader, version_, duration_);
    reader.skip(8);
    reader.readBits(layer_, 16);
    reader.readBits(alternate_group_, 16);
    reader.readBits(volume_, 16);
    reader.skip(2);
    reader.readBytes(matrix_);
    reader.readBits(width_, 32);
    reader.readBits(height_, 32);
    if (!reader.good()) return false;
    if (context.currentTrack) context.currentTrack->trackId = track_ID_;
    return true;
}

void TrackHeaderBox::dumpSpecifics(Dumper& dumper) const {
    dumper.field("creation_time_", creation_time_);
    dumper.field("modification_time_", modification_time_);
    dumper.field("track_ID_", track_ID_);
    dumper.field("duration_", duration_);
    dumper.field("layer_", layer_);
    dumper.field("alternate_group_", alternate_group_);
    dumper.field("volume_", volume_);
    dumper.matrixField("matrix_", matrix_.data());
    dumper.field("width_", width_);
    dumper.field("height_", height_);
}

bool MediaBox::readSpecifics(Reader& reader, Context& context) {
    return readBoxes(context, childHandlers(), children_, reader);
}

bool MediaHeaderBox::readSpecifics(Reader& reader, Context& context) {
    if (version_ > 1) return false;
    readTime(reader, version_, creation_time_);
    readTime(reader, version_, modification_time_);
    reader.readBits(timescale_, 32);
    readTime(reader, version_, duration_);
    reader.skipBits(1);
    for (int i = 0; i < 3; ++i) {
        uint8_t letter = 0;
        reader.readBits(letter, 5);
        language_ += static_cast<char>(letter + 0x60);
    }
    reader.skip(2);
    // A timescale of 0 would make every sample time of the track a division by zero.
    if (!reader.good() || timescale_ == 0) return false;
    if (context.currentTrack) {
        context.currentTrack->timescale = timescale_;
        context.currentTrack->duration = duration_;
    }
    return true;
}

void MediaHeaderBox::dumpSpecifics(Dumper& dumper) const {
    dumper.field("creation_time_", creation_time_);
    dumper.field("modification_time_", modification_time_);
    dumper.field("timescale_", timescale_);
    dumper.field("duration_", duration_);
    dumper.field("language_", language_);
}

bool HandlerBox::readSpecifics(Reader& reader, Context& context) {
    reader.skip(4);
    reader.readBits(handler_type_, 32);
    reader.skip(12);
    if (!reader.good()) return false;
    if (context.currentTrack) context.currentTrack->handlerType = handler_type_;
    return true;
}

void HandlerBox::dumpSpecifics(Dumper& dumper) const {
    dumper.fourCCField("handler_type_", handler_type_);
}

bool MediaInformationBox::readSpecifics(Reader& reader, Context& context) {
    return readBoxes(context, childHandlers(), children_, reader);
}

bool VideoMediaHeaderBox::readSpecifics(Reader& reader, Context&) {
    reader.readBits(graphicsmode_, 16);
    reader.readBits(opcolor_red_, 16);
    reader.readBits(opcolor_green_, 16);
    reader.readBits(opcolor_blue_, 16);
    return reader.good();
}

void VideoMediaHeaderBox::dumpSpecifics(Dumper& dumper) const {
    dumper.field("graphicsmode_", graphicsmode_);
    dumper.field("opcolor_red_", opcolor_red_);
    dumper.field("opcolor_green_", opcolor_green_);
    dumper.field("opcolor_blue_", opcolor_blue_);
}

bool SoundMediaHeaderBox::readSpecifics(Reader& reader, Context&) {
    reader.readBits(balance_, 16);
    reader.skip(2);
    return reader.good();
}

void SoundMediaHeaderBox::dumpSpecifics(Dumper& dumper) const {
    dumper.field("balance_", balance_);
}

bool DataInformationBox::readSpecifics(Reader& reader, Context& context) {
    return readBoxes(context, childHandlers(), children_, reader);
}

bool DataReferenceBox::readSpecifics(Reader& reader, Context& context) {
    reader.readBits(entry_count_, 32);
    if (!readBoxes(context, childHandlers(), children_, reader)) return false;
    return entry_count_ == children_.size();
}

void DataReferenceBox::dumpSpecifics(Dumper& dumper) const {
    dumper.field("entry_count_", entry_count_);
    dumpBoxList(children_, dumper);
}

bool SampleTableBox::readSpecifics(Reader& reader, Context& context) {
    return readBoxes(context, childHandlers(), children_, reader);
}

bool SampleDescriptionBox::readSpecifics(Reader& reader, Context& context) {
    reader.readBits(entry_count_, 32);
    if (!reader.good() || !context.currentTrack) return false;
    const uint32_t handlerType = context.currentTrack->handlerType;
    // Text, hint and metadata tracks keep their track; their entries are
    // skipped. A track whose handler has not been read yet cannot tell.
    if (handlerType != boxtype::VIDE && handlerType != boxtype::SOUN) return handlerType != 0;
    const BoxReadHandlerList& handlers = handlerType == boxtype::VIDE ? visualHandlers() : audioHandlers();
    if (!readBoxes(context, handlers, children_, reader)) return false;
    return entry_count_ == children_.size();
}

void SampleDescriptionBox::dumpSpecifics(Dumper& dumper) const {
    dumper.field("entry_count_", entry_count_);
    dumpBoxList(children_, dumper);
}

namespace {
// Reads count entries of n 32-bit numbers, appending each whole entry as it
// is read; the table grows only by entries really present.
template <typename Entry, typename Append>
bool readTable(Reader& reader, uint32_t& count, Append append) {
    reader.readBits(count, 32);
    if (!reader.good()) return false;
    for (uint32_t i = 0; i < count; ++i) {
        Entry entry;
        if (!entry.read(reader)) return false;
        append(entry);
    }
    return reader.good();
}

struct Pair {
    uint32_t first = 0, second = 0;
    bool read(Reader& reader) { return reader.readBits(first, 32) && reader.readBits(second, 32); }
};
struct Triple {
    uint32_t first = 0, second = 0, third = 0;
    bool read(Reader& reader) {
        return reader.readBits(first, 32) && reader.readBits(second, 32) && reader.readBits(third, 32);
    }
};
struct Single {
    uint32_t value = 0;
    bool read(Reader& reader) { return reader.readBits(value, 32); }
};
}  // namespace

bool TimeToSampleBox::readSpecifics(Reader& reader, Context& context) {
    auto& table = context.currentTrack->timeToSample;
    return readTable<Pair>(reader, entry_count_, [&](const Pair& e) {
        table.push_back({e.first, e.second});
    });
}

bool CompositionOffsetBox::readSpecifics(Reader& reader, Context& context) {
    auto& table = context.currentTrack->compositionOffsets;
    return readTable<Pair>(reader, entry_count_, [&](const Pair& e) {
        table.push_back({e.first, e.second});
    });
}

bool SampleToChunkBox::readSpecifics(Reader& reader, Context& context) {
    auto& table = context.currentTrack->sampleToChunk;
    return readTable<Triple>(reader, entry_count_, [&](const Triple& e) {
        table.push_back({e.first, e.second, e.third});
    });
}

bool SampleSizeBox::readSpecifics(Reader& reader, Context& context) {
    TrackContext& track = *context.currentTrack;
    if (!track.sampleSizes.empty()) {
        context.status = 4;
        return false;
    }
    reader.readBits(sample_size_, 32);
    reader.readBits(sample_count_, 32);
    if (!reader.good()) return false;
    if (sample_size_) {
        track.constantSampleSize = true;
        track.sampleSizes.push_back(sample_size_);
        return true;
    }
    track.constantSampleSize = false;
    for (uint32_t i = 0; i < sample_count_; ++i) {
        uint32_t size = 0;
        if (!reader.readBits(size, 32)) return false;
        track.sampleSizes.push_back(size);
    }
    return reader.good();
}

void SampleSizeBox::dumpSpecifics(Dumper& dumper) const {
    dumper.field("sample_size_", sample_size_);
    dumper.field("sample_count_", sample_count_);
}

bool ChunkOffsetBox::readSpecifics(Reader& reader, Context& context) {
    auto& table = context.currentTrack->chunkOffsets;
    if (!table.empty()) {
        context.status = 4;
        return false;
    }
    return readTable<Single>(reader, entry_count_, [&](const Single& e) { table.push_back(e.value); });
}

}  // namespace mp4parser
}  // namespace containerlib
}  // namespace quorvex
