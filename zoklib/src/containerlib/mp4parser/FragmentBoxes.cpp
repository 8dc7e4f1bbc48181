#include "FragmentBoxes.h"

#include <limits>

namespace quorvex {
namespace containerlib {
namespace mp4parser {

namespace {
constexpr uint64_t MAX_FRAGMENT_BYTES = 0xFFFFFFFFull;

bool addOverflows(uint64_t a, uint64_t b) {
    return a > std::numeric_limits<uint64_t>::max() - b;
}

// How far the bytes [begin, end) reach from the "moof" at start, either way.
uint64_t distance(uint64_t begin, uint64_t end, uint64_t start) {
    return end >= start ? end - start : start - begin;
}
}  // namespace

bool MovieExtendsBox::readSpecifics(Reader& reader, Context& context) {
    return readBoxes(context, childHandlers(), children_, reader);
}

bool MovieExtendsHeaderBox::readSpecifics(Reader& reader, Context&) {
    if (version_ > 1) return false;
    return readTime(reader, version_, fragment_duration_);
}

bool TrackExtendsBox::readSpecifics(Reader& reader, Context& context) {
    reader.readBits(track_ID_, 32);
    reader.readBits(default_sample_description_index_, 32);
    reader.readBits(default_sample_duration_, 32);
    reader.readBits(default_sample_size_, 32);
    reader.readBits(default_sample_flags_, 32);
    if (!reader.good()) return false;
    const auto track = context.findTrack(track_ID_);
    if (!track) return false;
    track->defaultSampleDescriptionIndex = default_sample_description_index_;
    track->defaultSampleDuration = default_sample_duration_;
    track->defaultSampleSize = default_sample_size_;
    track->defaultSampleFlags = default_sample_flags_;
    return true;
}

void TrackExtendsBox::dumpSpecifics(Dumper& dumper) const {
    dumper.field("track_ID_", track_ID_);
    dumper.field("default_sample_description_index_", default_sample_description_index_);
    dumper.field("default_sample_duration_", default_sample_duration_);
    dumper.field("default_sample_size_", default_sample_size_);
    dumper.field("default_sample_flags_", default_sample_flags_);
}

bool MovieFragmentBox::readSpecifics(Reader& reader, Context& context) {
    return readHookedChildren(context, &Context::movieFragmentBoxBegin, &Context::movieFragmentBoxEnd, *this,
                              childHandlers(), children_, reader, [] { return true; });
}

bool MovieFragmentHeaderBox::readSpecifics(Reader& reader, Context&) {
    return reader.readBits(sequence_number_, 32);
}

bool TrackFragmentBox::readSpecifics(Reader& reader, Context& context) {
    return readHookedChildren(context, &Context::trackFragmentBoxBegin, &Context::trackFragmentBoxEnd, *this,
                              childHandlers(), children_, reader, [] { return true; });
}

bool TrackFragmentHeaderBox::readSpecifics(Reader& reader, Context& context) {
    reader.readBits(track_ID_, 32);
    if (flags_ & 0x000001) reader.readBits(base_data_offset_, 64);
    if (flags_ & 0x000002) reader.readBits(sample_description_index_, 32);
    if (flags_ & 0x000008) reader.readBits(default_sample_duration_, 32);
    if (flags_ & 0x000010) reader.readBits(default_sample_size_, 32);
    if (flags_ & 0x000020) reader.readBits(default_sample_flags_, 32);
    if (!reader.good() || !context.currentTrackFragment || !context.movieFragment) return false;

    TrackFragmentContext& fragment = *context.currentTrackFragment;
    MovieFragmentContext& movieFragment = *context.movieFragment;
    uint32_t descriptionIndex = 0, duration = 0, size = 0, sampleFlags = 0;
    if (const auto track = context.findTrack(track_ID_)) {
        descriptionIndex = track->defaultSampleDescriptionIndex;
        duration = track->defaultSampleDuration;
        size = track->defaultSampleSize;
        sampleFlags = track->defaultSampleFlags;
    }
    fragment.trackId = track_ID_;
    if (flags_ & 0x000001)
        movieFragment.nextDataOffset = base_data_offset_;
    else if (flags_ & 0x020000)
        movieFragment.nextDataOffset = movieFragment.startOffset;
    if (flags_ & 0x000002) descriptionIndex = sample_description_index_;
    if (flags_ & 0x000008) duration = default_sample_duration_;
    if (flags_ & 0x000010) size = default_sample_size_;
    if (flags_ & 0x000020) sampleFlags = default_sample_flags_;
    fragment.sampleDescriptionIndex = descriptionIndex;
    fragment.defaultSampleDuration = duration;
    fragment.defaultSampleSize = size;
    fragment.defaultSampleFlags = sampleFlags;
    fragment.durationIsEmpty = flags_ & 0x010000;
    fragment.dataOffset = movieFragment.nextDataOffset;
    return true;
}

void TrackFragmentHeaderBox::dumpSpecifics(Dumper& dumper) const {
    dumper.field("track_ID_", track_ID_);
    if (flags_ & 0x000001) dumper.field("base_data_offset_", base_data_offset_);
    if (flags_ & 0x000002) dumper.field("sample_description_index_", sample_description_index_);
    if (flags_ & 0x000008) dumper.field("default_sample_duration_", default_sample_duration_);
    if (flags_ & 0x000010) dumper.field("default_sample_size_", default_sample_size_);
    if (flags_ & 0x000020) dumper.field("default_sample_flags_", default_sample_flags_);
}

bool TrackRunBox::readSpecifics(Reader& reader, Context& context) {
    if (!context.currentTrackFragment || !context.movieFragment || context.currentTrackFragment->trackId == 0)
        return false;
    TrackFragmentContext& fragment = *context.currentTrackFragment;
    const MovieFragmentContext& movieFragment = *context.movieFragment;

    reader.readBits(sample_count_, 32);
    if (flags_ & 0x000001) reader.readBits(data_offset_, 32);
    if (flags_ & 0x000004) {
        if (flags_ & 0x000400) return false;
        reader.readBits(first_sample_flags_, 32);
    }
    if (!reader.good()) return false;

    const uint32_t fieldBytes = 4 * __builtin_popcount(flags_ & 0x000F00);
    if (fieldBytes ? sample_count_ > reader.available() / fieldBytes
                   : sample_count_ > MAX_SAMPLES_WITHOUT_FIELDS)
        return false;

    uint64_t dataOffset = fragment.dataOffset;
    if (flags_ & 0x000001) {
        const uint64_t base = movieFragment.nextDataOffset;
        if (data_offset_ < 0 ? base < uint64_t(-int64_t(data_offset_))
                             : addOverflows(base, uint32_t(data_offset_)))
            return false;
        dataOffset = base + static_cast<int64_t>(data_offset_);
    }
    uint64_t decodeTime = fragment.decodeTime;
    uint32_t duration = fragment.defaultSampleDuration, size = fragment.defaultSampleSize;
    uint32_t sampleFlags = fragment.defaultSampleFlags, compositionOffset = 0;
    // Version 1 offsets are signed; the sum then wraps as two's complement.
    const bool signedOffsets = version_ == 1;

    fragment.samples.assign(sample_count_, TrackFragmentContext::SampleRecord());
    for (uint32_t i = 0; i < sample_count_; ++i) {
        if (flags_ & 0x000100) reader.readBits(duration, 32);
        if (flags_ & 0x000200) reader.readBits(size, 32);
        if (flags_ & 0x000400) reader.readBits(sampleFlags, 32);
        if (flags_ & 0x000800) reader.readBits(compositionOffset, 32);
        if (!reader.good()) return false;
        if (addOverflows(dataOffset, size) || addOverflows(decodeTime, duration) ||
            distance(dataOffset, dataOffset + size, movieFragment.startOffset) > MAX_FRAGMENT_BYTES)
            return false;
        TrackFragmentContext::SampleRecord& record = fragment.samples[i];
        record.dataOffset = dataOffset;
        record.sampleDescriptionIndex = fragment.sampleDescriptionIndex;
        record.size = size;
        record.flags = (i == 0 && (flags_ & 0x000004)) ? first_sample_flags_ : sampleFlags;
        record.decodeTime = decodeTime;
        record.compositionTime =
            decodeTime + (signedOffsets ? uint64_t(int64_t(int32_t(compositionOffset))) : compositionOffset);
        record.duration = duration;
        decodeTime += duration;
        dataOffset += size;
    }
    fragment.decodeTime = decodeTime;
    fragment.dataOffset = dataOffset;
    return reader.good();
}

void TrackRunBox::dumpSpecifics(Dumper& dumper) const {
    dumper.field("sample_count_", sample_count_);
    if (flags_ & 0x000001) dumper.field("data_offset_", data_offset_);
    if (flags_ & 0x000004) dumper.field("first_sample_flags_", first_sample_flags_);
}

bool DisposableSamplesBox::readSpecifics(Reader& reader, Context& context) {
    if (!context.currentTrackFragment) return false;
    for (auto& record : context.currentTrackFragment->samples) reader.readBits(record.dependencyFlags, 8);
    return reader.good();
}

bool SampleToGroupBox::readSpecifics(Reader& reader, Context& context) {
    if (!reader.readBits(grouping_type_, 32)) return false;
    if (grouping_type_ != boxtype::SCNM) return true;
    if (!context.currentTrackFragment || !reader.readBits(entry_count_, 32)) return false;
    auto& records = context.currentTrackFragment->samples;
    size_t k = 0;
    for (uint32_t i = 0; i < entry_count_; ++i) {
        uint32_t sampleCount = 0, groupIndex = 0;
        reader.readBits(sampleCount, 32);
        reader.readBits(groupIndex, 32);
        if (!reader.good()) return false;
        for (uint32_t j = 0; j < sampleCount; ++j) {
            if (k >= records.size()) return reader.good();
            records[k++].groupDescriptionIndex = static_cast<uint8_t>(groupIndex);
        }
    }
    return reader.good();
}

void SampleToGroupBox::dumpSpecifics(Dumper& dumper) const {
    dumper.fourCCField("grouping_type_", grouping_type_);
    dumper.field("entry_count_", entry_count_);
}

bool SampleGroupDescriptionBox::readSpecifics(Reader& reader, Context& context) {
    if (!context.currentTrack || context.currentTrack->handlerType != boxtype::VIDE) return true;
    if (!reader.readBits(grouping_type_, 32)) return false;
    if (grouping_type_ != boxtype::SCNM) return true;
    if (version_ == 1) reader.readBits(default_length_, 32);
    reader.readBits(entry_count_, 32);
    // Each entry takes at least its two length bytes.
    if (!reader.good() || entry_count_ > reader.available() / 2) return false;
    auto& descriptions = context.currentTrack->sampleGroupDescriptions;
    descriptions.assign(entry_count_, std::vector<uint8_t>());
    for (auto& description : descriptions) {
        uint8_t length = 0;
        reader.skip(1);
        reader.readBits(length, 8);
        if (!reader.good()) return false;
        description.resize(length);
        reader.readBytes(description);
    }
    return reader.good();
}

void SampleGroupDescriptionBox::dumpSpecifics(Dumper& dumper) const {
    dumper.fourCCField("grouping_type_", grouping_type_);
    dumper.field("default_length_", default_length_);
    dumper.field("entry_count_", entry_count_);
}

bool MovieFragmentRandomAccessBox::readSpecifics(Reader& reader, Context& context) {
    return readBoxes(context, childHandlers(), children_, reader);
}

bool TrackFragmentRandomAccessBox::readSpecifics(Reader& reader, Context& context) {
    if (version_ > 1) return false;
    reader.readBits(track_ID_, 32);
    reader.skipBits(26);
    reader.readBits(length_size_of_traf_num_, 2);
    reader.readBits(length_size_of_trun_num_, 2);
    reader.readBits(length_size_of_sample_num_, 2);
    reader.readBits(number_of_entry_, 32);
    const uint32_t timeBits = version_ == 1 ? 64 : 32;
    const uint32_t entryBytes = 2 * timeBits / 8 + length_size_of_traf_num_ + length_size_of_trun_num_ +
                                length_size_of_sample_num_ + 3;
    if (!reader.good() || number_of_entry_ > reader.available() / entryBytes) return false;
    const auto index = context.currentTrackIndex;
    if (index) index->entries.reserve(index->entries.size() + number_of_entry_);
    for (uint32_t i = 0; i < number_of_entry_; ++i) {
        TrackIndexContext::IndexEntry entry;
        reader.readBits(entry.time, timeBits);
        reader.readBits(entry.moofOffset, timeBits);
        reader.readBits(entry.trafNumber, 8 * (length_size_of_traf_num_ + 1));
        reader.readBits(entry.trunNumber, 8 * (length_size_of_trun_num_ + 1));
        reader.readBits(entry.sampleNumber, 8 * (length_size_of_sample_num_ + 1));
        if (!reader.good()) return false;
        if (index) index->entries.push_back(entry);
    }
    if (index) index->trackId = track_ID_;
    return true;
}

void TrackFragmentRandomAccessBox::dumpSpecifics(Dumper& dumper) const {
    dumper.field("track_ID_", track_ID_);
    dumper.field("length_size_of_traf_num_", length_size_of_traf_num_);
    dumper.field("length_size_of_trun_num_", length_size_of_trun_num_);
    dumper.field("length_size_of_sample_num_", length_size_of_sample_num_);
    dumper.field("number_of_entry_", number_of_entry_);
}

bool MovieFragmentRandomAccessOffsetBox::readSpecifics(Reader& reader, Context&) {
    return reader.readBits(size_, 32);
}

}  // namespace mp4parser
}  // namespace containerlib
}  // namespace quorvex
