#ifndef QUORVEX_MP4PARSER_CONTEXT_H
#define QUORVEX_MP4PARSER_CONTEXT_H

#include <cstdint>
#include <memory>
#include <vector>

namespace quorvex {
namespace containerlib {
namespace mp4parser {

// Marks that a movie box has begun; what the end-of-movie hook receives.
class MovieContext {
public:
    virtual ~MovieContext();
};

// One "trak": what playback needs of a track, written by the boxes below it.
class TrackContext {
public:
    virtual ~TrackContext();

    struct TimeToSampleEntry {
        uint32_t sampleCount = 0;
        uint32_t sampleDelta = 0;
    };
    struct CompositionOffsetEntry {
        uint32_t sampleCount = 0;
        uint32_t sampleOffset = 0;
    };
    struct SampleToChunkEntry {
        uint32_t firstChunk = 0;
        uint32_t samplesPerChunk = 0;
        uint32_t sampleDescriptionIndex = 0;
    };
    typedef std::vector<std::shared_ptr<std::vector<uint8_t>>> ParameterSets;

    uint32_t trackId = 0;
    uint32_t handlerType = 0;
    uint32_t sampleEntryType = 0;
    uint32_t schemeType = 0;
    uint64_t duration = 0;
    uint32_t timescale = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t hSpacing = 1;
    uint32_t vSpacing = 1;
    uint32_t nalUnitLengthSize = 0;
    uint32_t channelCount = 0;
    uint32_t sampleSize = 0;
    uint32_t sampleRate = 0;  // raw 16.16
    bool constantSampleSize = false;
    uint32_t defaultSampleDescriptionIndex = 0;
    uint32_t defaultSampleDuration = 0;
    uint32_t defaultSampleSize = 0;
    uint32_t defaultSampleFlags = 0;
    ParameterSets sequenceParameterSets;
    ParameterSets mvcSequenceParameterSets;
    ParameterSets pictureParameterSets;
    ParameterSets mvcPictureParameterSets;
    std::vector<uint8_t> codecSpecificData;
    std::vector<TimeToSampleEntry> timeToSample;
    std::vector<CompositionOffsetEntry> compositionOffsets;
    std::vector<uint32_t> sampleSizes;
    std::vector<SampleToChunkEntry> sampleToChunk;
    std::vector<uint32_t> chunkOffsets;
    std::vector<std::vector<uint8_t>> sampleGroupDescriptions;
};

// One "moof".
class MovieFragmentContext {
public:
    virtual ~MovieFragmentContext();

    // Stream position of the "moof" box: the base of track fragments that
    // say their data offsets count from it (default-base-is-moof).
    uint64_t startOffset = 0;
    // Where the data of the next track fragment starts by default.
    uint64_t nextDataOffset = 0;
};

// One "traf" with the samples of its last track run.
class TrackFragmentContext {
public:
    virtual ~TrackFragmentContext();

    struct SampleRecord {
        uint64_t dataOffset = 0;
        uint32_t sampleDescriptionIndex = 0;
        uint32_t size = 0;
        uint32_t flags = 0;
        uint64_t decodeTime = 0;
        // decodeTime plus the composition offset; a negative offset of a
        // version 1 run wraps, so read it as signed when it may lie before.
        uint64_t compositionTime = 0;
        uint32_t duration = 0;
        uint8_t groupDescriptionIndex = 0;
        uint8_t dependencyFlags = 0;
    };
    struct DrmInfoEntry {
        uint32_t ivOffset = 0;
        uint32_t ivSize = 0;
        uint32_t firstSubsample = 0;
        uint32_t subsampleCount = 0;
    };
    struct EncryptionMapEntry {
        uint32_t bytesOfClearData = 0;
        uint32_t bytesOfEncryptedData = 0;
    };

    uint32_t trackId = 0;
    uint64_t dataOffset = 0;
    uint64_t decodeTime = 0;
    uint32_t sampleDescriptionIndex = 0;
    uint32_t defaultSampleDuration = 0;
    uint32_t defaultSampleSize = 0;
    uint32_t defaultSampleFlags = 0;
    bool durationIsEmpty = false;
    std::vector<SampleRecord> samples;
    std::vector<DrmInfoEntry> drmInfo;
    std::vector<EncryptionMapEntry> encryptionMap;
    std::vector<uint8_t> ivData;
    uint32_t algorithmId = 0;
};

// One track index box of the service's own index.
class TrackIndexContext {
public:
    virtual ~TrackIndexContext();

    struct IndexEntry {
        uint64_t time = 0;
        uint64_t moofOffset = 0;
        uint32_t trafNumber = 0;
        uint32_t trunNumber = 0;
        uint32_t sampleNumber = 0;
    };

    uint32_t trackId = 0;
    uint64_t timescale = 0;
    std::vector<IndexEntry> entries;
};

// What one parse collects besides the box tree, and the hooks through which
// the caller follows the parse and stops it: a hook's non-zero result becomes
// the status and ends the parse. Status values of the framework: 2 read
// failure or truncated data, 3 box smaller than its header, 4 a second box
// where at most one is allowed, 5 a required box missing. One parse at a time.
class Context {
public:
    virtual ~Context();

    virtual bool isSchemeSupported(uint32_t schemeType);
    virtual std::shared_ptr<MovieContext> createMovieContext();
    virtual std::shared_ptr<TrackContext> createTrackContext();
    virtual std::shared_ptr<MovieFragmentContext> createMovieFragmentContext();
    virtual std::shared_ptr<TrackFragmentContext> createTrackFragmentContext();
    virtual std::shared_ptr<TrackIndexContext> createTrackIndexContext();
    virtual void onClearMovie();
    virtual void onClearMovieFragment();
    virtual void onClearTrackIndex();
    virtual int onQuorvexHeader(uint64_t fileSize, uint64_t timescale, uint64_t duration,
                                uint64_t offsetToFirstMoof, uint64_t headerValue5);
    virtual int onProtectionSystemHeader(const std::vector<uint8_t>& systemId,
                                         const std::vector<uint8_t>& data);
    virtual int onMovieBoxBegin(uint64_t startOffset, uint64_t boxSize);
    virtual int onMovieBoxEnd(const std::shared_ptr<MovieContext>& movie);
    virtual int onTrackBoxBegin(uint64_t startOffset, uint64_t boxSize);
    virtual int onTrackBoxEnd(const std::shared_ptr<TrackContext>& track);
    virtual int onMovieFragmentBoxBegin(uint64_t startOffset, uint64_t boxSize);
    virtual int onMovieFragmentBoxEnd(const std::shared_ptr<MovieFragmentContext>& fragment);
    virtual int onTrackFragmentBoxBegin(uint64_t startOffset, uint64_t boxSize);
    virtual int onTrackFragmentBoxEnd(const std::shared_ptr<TrackFragmentContext>& trackFragment);
    virtual int onTrackIndexBoxBegin(uint64_t startOffset, uint64_t boxSize);
    virtual int onTrackIndexBoxEnd(const std::shared_ptr<TrackIndexContext>& trackIndex);

    // Called by the boxes.
    void movieBoxBegin(uint64_t startOffset, uint64_t boxSize);
    void movieBoxEnd();
    void trackBoxBegin(uint64_t startOffset, uint64_t boxSize);
    void trackBoxEnd();
    void movieFragmentBoxBegin(uint64_t startOffset, uint64_t boxSize);
    void movieFragmentBoxEnd();
    void trackFragmentBoxBegin(uint64_t startOffset, uint64_t boxSize);
    void trackFragmentBoxEnd();
    void trackIndexBoxBegin(uint64_t startOffset, uint64_t boxSize);
    void trackIndexBoxEnd();
    void quorvexHeader(uint64_t fileSize, uint64_t timescale, uint64_t duration, uint64_t offsetToFirstMoof,
                       uint64_t headerValue5);
    void protectionSystemHeader(const std::vector<uint8_t>& systemId, const std::vector<uint8_t>& data);
    std::shared_ptr<TrackContext> findTrack(uint32_t trackId) const;
    // Drops every record, zeroes the status and the encryption defaults.
    void reset();

    int status = 0;
    std::shared_ptr<MovieContext> movie;
    std::vector<std::shared_ptr<TrackContext>> tracks;
    std::shared_ptr<TrackContext> currentTrack;
    std::shared_ptr<MovieFragmentContext> movieFragment;
    std::vector<std::shared_ptr<TrackFragmentContext>> trackFragments;
    std::shared_ptr<TrackFragmentContext> currentTrackFragment;
    std::vector<std::shared_ptr<TrackIndexContext>> trackIndexes;
    std::shared_ptr<TrackIndexContext> currentTrackIndex;
    uint32_t defaultIsEncrypted = 0;
    uint32_t defaultIvSize = 0;
};

}  // namespace mp4parser
}  // namespace containerlib
}  // namespace quorvex

#endif
