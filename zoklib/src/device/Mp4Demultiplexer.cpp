#include "Mp4Demultiplexer.h"

#include <cstring>
#include <string>

#include "Box.h"
#include "Context.h"
#include "Log.h"
#include "Parse.h"
#include "StreamParser.h"
#include "TraceArea.h"

using quorvex::base::Log;
using quorvex::containerlib::mp4parser::Context;
using quorvex::containerlib::mp4parser::TrackContext;

namespace quorvex {
namespace device {

using esplayer::Format3D;
using esplayer::MediaAttributes;
using esplayer::Status;

namespace {

constexpr uint32_t fourCC(const char (&text)[5]) {
    return uint32_t(uint8_t(text[0])) << 24 | uint32_t(uint8_t(text[1])) << 16 |
           uint32_t(uint8_t(text[2])) << 8 | uint32_t(uint8_t(text[3]));
}

constexpr uint32_t FORMAT_AAC = 0x1610;
constexpr uint32_t FORMAT_VORBIS = 0x6771;
constexpr uint32_t FORMAT_EAC3 = 0xEAC3;

// Every non-empty set in start-code form; false when the first set is not
// of the expected NAL unit type.
bool collectParameterSets(const TrackContext::ParameterSets& sets, std::vector<uint8_t>& out,
                          uint8_t nalType) {
    out.clear();
    for (const auto& set : sets) {
        if (!set || set->empty()) continue;
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), set->begin(), set->end());
    }
    return out.empty() || (out.size() >= 5 && (out[4] & 0x1F) == nalType);
}

// Whether SBR may apply to this AAC stream: signalled in the configuration
// (object type 5 or 29, or an explicit SBR extension), or implicitly possible
// because the core rate is at most 24 kHz.
bool sbrMayApply(const std::vector<uint8_t>& asc, uint32_t coreRate) {
    if (asc.size() >= 1) {
        const uint32_t objectType = asc[0] >> 3;
        if (objectType == 5 || objectType == 29) return true;
        // An explicit SBR extension says whether SBR is present.
        if (asc.size() >= 4 && ((uint32_t(asc[2]) << 3 | asc[3] >> 5) & 0x7FF) == 0x2B7 &&
            (asc[3] & 0x1F) == 5)
            return asc.size() >= 5 && (asc[4] & 0x80) != 0;
    }
    return coreRate <= 24000;
}

void appendHex(std::string& out, uint8_t byte) {
    static const char digits[] = "0123456789abcdef";
    out += digits[byte >> 4];
    out += digits[byte & 0xF];
}

}  // namespace

// The hooks of one stream-header parse.
class MovieBoxParseContext : public Context {
public:
    MovieBoxParseContext(StreamAttributes& attributes, const uint8_t* protectionSystemId)
        : m_attributes(attributes),
          m_audio(attributes.audioAttributes_.get()),
          m_video(attributes.videoAttributes_.get()),
          m_systemId(protectionSystemId) {}

    bool isSchemeSupported(uint32_t schemeType) override { return schemeType == fourCC("piff"); }

    int onProtectionSystemHeader(const std::vector<uint8_t>& systemId,
                                 const std::vector<uint8_t>& data) override {
        if (m_systemId && (systemId.size() != 16 || std::memcmp(systemId.data(), m_systemId, 16) != 0))
            return 0;
        if (data.empty()) return 0;
        if (m_audio) m_audio->isProtected_ = true;
        if (m_video) m_video->isProtected_ = true;
        return 0;
    }

    int onMovieBoxEnd(const std::shared_ptr<containerlib::mp4parser::MovieContext>&) override {
        m_attributes.defaultAlgorithmID_ = defaultIsEncrypted;
        m_attributes.defaultIVSize_ = defaultIvSize;
        return 1;
    }

    int onTrackBoxEnd(const std::shared_ptr<TrackContext>& track) override {
        if (!track) return 0;
        if (m_audio) fillAudio(*track);
        if (m_video) {
            const int result = fillVideo(*track);
            if (result != 0) return result;
            m_video->timescale_ = track->timescale;
        }
        if (track->timescale != 0)
            m_attributes.timescaleFactor_ = (int64_t(1000) << 31) / static_cast<int64_t>(track->timescale);
        return 0;
    }

private:
    void fillAudio(const TrackContext& track) {
        const uint32_t rate = track.sampleRate >> 16;
        switch (track.sampleEntryType) {
            case fourCC("mp4a"):
                m_audio->formatID_ = FORMAT_AAC;
                break;
            case fourCC("ovrb"):
                m_audio->formatID_ = FORMAT_VORBIS;
                break;
            case fourCC("ec-3"):
                m_audio->formatID_ = FORMAT_EAC3;
                break;
            default:
                break;
        }
        // The decoder is told the output rate: twice the core rate only
        // where SBR can apply, never for plain AAC-LC above 24 kHz.
        const bool doubled = m_audio->formatID_ == FORMAT_AAC && sbrMayApply(track.codecSpecificData, rate);
        m_audio->samplesPerSecond_ = doubled ? rate * 2 : rate;
        m_audio->numberOfChannels_ = track.channelCount;
        m_audio->bitsPerSample_ = track.sampleSize;
        m_audio->bytesPerSecond_ = m_audio->bitsPerSample_ * m_audio->samplesPerSecond_ / 8;
        m_audio->codecSpecificData_ = track.codecSpecificData;
    }

    int fillVideo(const TrackContext& track) {
        VideoStreamAttributes& video = *m_video;
        video.width_ = track.width;
        video.height_ = track.height;
        video.pixelAspectRatioX_ = track.hSpacing;
        video.pixelAspectRatioY_ = track.vSpacing;
        bool accepted = false;
        if (track.sampleEntryType == fourCC("avc1")) {
            video.formatID_ = VideoStreamAttributes::AVC1;
            accepted = true;
        } else if (track.sampleEntryType == fourCC("mp4v")) {
            video.formatID_ = VideoStreamAttributes::MP4V;
        } else {
            accepted = video.formatID_ == VideoStreamAttributes::AVC1;
        }
        if (!accepted) {
            video.hasMvc_ = 0;
            Log::error(TRACE_MEDIAPLAYBACK, "Mp4ParseError: videoAttr_->formatID_: 0x%x unrecognized\n",
                       video.formatID_);
            return 2;
        }
        if (!collectParameterSets(track.sequenceParameterSets, video.sequenceParameterSets_, 7)) {
            Log::error(TRACE_MEDIAPLAYBACK, "Mp4ParseError: AVC sequence parameter set has wrong type");
            return 2;
        }
        if (!collectParameterSets(track.pictureParameterSets, video.pictureParameterSets_, 8)) {
            Log::error(TRACE_MEDIAPLAYBACK, "Mp4ParseError: AVC picture parameter set has wrong type");
            return 2;
        }
        video.codecSpecificDataBlobs_.clear();
        // The samples' length fields: 1, 2 or 4 bytes as the configuration says.
        const uint32_t lengthSize = track.nalUnitLengthSize == 0 ? 4 : track.nalUnitLengthSize;
        if (lengthSize != 1 && lengthSize != 2 && lengthSize != 4) {
            Log::error(TRACE_MEDIAPLAYBACK, "Mp4ParseError: NAL unit length size %u unsupported", lengthSize);
            return 2;
        }
        video.nalLengthSize_ = lengthSize;
        if (!track.mvcSequenceParameterSets.empty()) {
            video.hasMvc_ = 1;
            video.mvcConfiguration_.reset(new MvcConfig());
            MvcConfig& mvc = *video.mvcConfiguration_;
            if (!collectParameterSets(track.mvcSequenceParameterSets, mvc.subsetSequenceParameterSets_, 15)) {
                Log::error(TRACE_MEDIAPLAYBACK,
                           "Mp4ParseError: mvc subsequence parameter set has wrong type");
                return 2;
            }
            if (!collectParameterSets(track.mvcPictureParameterSets, mvc.pictureParameterSets_, 8)) {
                Log::error(TRACE_MEDIAPLAYBACK, "Mp4ParseError: mvc picture parameter set has wrong type");
                return 2;
            }
            mvc.viewMapEntries_ = track.sampleGroupDescriptions;
            mvc.nalLengthSize_ = lengthSize;
        }
        return 0;
    }

    StreamAttributes& m_attributes;
    AudioStreamAttributes* const m_audio;
    VideoStreamAttributes* const m_video;
    const uint8_t* const m_systemId;
};

ZVErr Mp4Demultiplexer::parseStreamHeader(const uint8_t* header, size_t size, StreamAttributes& attributes,
                                          const uint8_t* protectionSystemId) {
    attributes.timescaleFactor_ = 0;
    attributes.defaultAlgorithmID_ = 0;
    attributes.defaultIVSize_ = 0;
    AudioStreamAttributes* audio = attributes.audioAttributes_.get();
    VideoStreamAttributes* video = attributes.videoAttributes_.get();
    if (audio) {
        audio->reserved_ = 0;
        audio->formatID_ = 0;
        audio->isProtected_ = false;
        audio->blockAlignment_ = 4;
    }
    if (video) {
        video->reserved_ = 0;
        video->formatID_ = 0;
        video->isProtected_ = false;
        video->bitsPerPixel_ = 12;
    }
    MovieBoxParseContext context(attributes, protectionSystemId);
    containerlib::mp4parser::BoxList boxes;
    containerlib::mp4parser::parseHeaderBoxes(boxes, context, header, size);
    if (context.status != 1) {
        Log::warn(TRACE_MEDIAPLAYBACK, "Error: Something wrong in MP4 header parsing\n");
        return ZVErr_MP4ParsedData;
    }
    if (audio && (audio->formatID_ == 0 || audio->numberOfChannels_ == 0 || audio->bitsPerSample_ == 0 ||
                  audio->samplesPerSecond_ == 0 ||
                  (audio->formatID_ == FORMAT_AAC && audio->codecSpecificData_.empty()))) {
        Log::warn(TRACE_MEDIAPLAYBACK, "Error: invalid audio stream attributes\n");
        return ZVErr_MP4ParsedData;
    }
    if (video && (video->formatID_ == 0 || video->width_ == 0 || video->height_ == 0 ||
                  video->pixelAspectRatioX_ == 0 || video->pixelAspectRatioY_ == 0 ||
                  video->sequenceParameterSets_.empty() || video->pictureParameterSets_.empty())) {
        Log::warn(TRACE_MEDIAPLAYBACK, "Error: invalid video stream attributes\n");
        return ZVErr_MP4ParsedData;
    }
    return ZVErr_OK;
}

void Mp4Demultiplexer::getAudioCodecParam(const AudioStreamAttributes& audio, MediaAttributes& media) {
    std::string codec;
    if (audio.formatID_ == FORMAT_AAC) {
        codec = "mp4a.40.2, mp4a.40.5";
    } else if (audio.formatID_ == FORMAT_EAC3) {
        codec = "ec-3.A6";
    } else {
        Log::error(TRACE_MEDIAPLAYBACK,
                   "Mp4Demultiplexer::StreamParser::getAudioCodecParam(): unknown codec fourCC %x",
                   audio.formatID_);
    }
    if (!media.mAudioAttributes) return;
    esplayer::AudioAttributes& out = *media.mAudioAttributes;
    out.mCodecParam = codec;
    out.mNumberOfChannels = audio.numberOfChannels_;
    out.mSamplesPerSecond = audio.samplesPerSecond_;
    out.mBytesPerSecond = audio.bytesPerSecond_;
    out.mBlockAlignment = audio.blockAlignment_;
    out.mCodecSpecificData = audio.codecSpecificData_.empty() ? nullptr : audio.codecSpecificData_.data();
    out.mCodecSpecificDataLen = static_cast<uint32_t>(audio.codecSpecificData_.size());
}

void Mp4Demultiplexer::getVideoCodecParam(VideoStreamAttributes& video, MediaAttributes& media,
                                          uint32_t timescale, uint32_t frameDuration, Format3D format3D) {
    if (!media.mVideoAttributes) return;
    esplayer::VideoAttributes& out = *media.mVideoAttributes;
    out.mTimescale = timescale;
    out.mFrameDuration = frameDuration;
    out.mFormat3D = format3D;

    // RFC 6381: profile, constraint flags and level, two hex digits each.
    std::string codec;
    const MvcConfig* mvc = video.mvcConfiguration_.get();
    if (video.formatID_ == VideoStreamAttributes::AVC1) {
        if (mvc && mvc->subsetSequenceParameterSets_.size() > 7) {
            codec = "mvc1.";
            for (int i = 5; i < 8; ++i) appendHex(codec, mvc->subsetSequenceParameterSets_[i]);
            codec += ", ";
        }
        if (video.sequenceParameterSets_.size() > 7) {
            codec += "avc1.";
            for (int i = 5; i < 8; ++i) appendHex(codec, video.sequenceParameterSets_[i]);
        }
    } else if (video.formatID_ == VideoStreamAttributes::MP4V) {
        codec = "mp4v";
    }
    if (codec.empty())
        Log::error(TRACE_MEDIAPLAYBACK, "PlaybackDeviceNative::getVideoCodecParam(): unknown codec fourCC %x",
                   video.formatID_);
    out.mCodecParam = codec;
    out.mWidth = video.width_;
    out.mHeight = video.height_;
    out.mPixelAspectRatioX = video.pixelAspectRatioX_;
    out.mPixelAspectRatioY = video.pixelAspectRatioY_;

    auto& blobs = video.codecSpecificDataBlobs_;
    blobs.clear();
    auto append = [](std::vector<uint8_t>& blob, const std::vector<uint8_t>& bytes) {
        blob.insert(blob.end(), bytes.begin(), bytes.end());
    };
    if (mvc && format3D == esplayer::MVC_COMBINED) {
        blobs.resize(1);
        append(blobs[0], video.sequenceParameterSets_);
        append(blobs[0], mvc->subsetSequenceParameterSets_);
        append(blobs[0], video.pictureParameterSets_);
        append(blobs[0], mvc->pictureParameterSets_);
    } else if (mvc) {
        blobs.resize(2);
        append(blobs[0], video.sequenceParameterSets_);
        append(blobs[0], video.pictureParameterSets_);
        append(blobs[1], mvc->subsetSequenceParameterSets_);
        append(blobs[1], mvc->pictureParameterSets_);
    } else {
        blobs.resize(1);
        append(blobs[0], video.sequenceParameterSets_);
        append(blobs[0], video.pictureParameterSets_);
    }
    out.mCodecSpecificData.clear();
    out.mCodecSpecificDataLen.clear();
    for (const auto& blob : blobs) {
        out.mCodecSpecificData.push_back(blob.data());
        out.mCodecSpecificDataLen.push_back(static_cast<uint32_t>(blob.size()));
    }
}

Mp4Demultiplexer::Mp4Demultiplexer(BlockList& audioBlocks, BlockList& videoBlocks, Format3D format3D)
    : m_audioParser(new StreamParser(audioBlocks, false, esplayer::NOT_3D, m_videoStarted, m_videoStartTime)),
      m_videoParser(new StreamParser(videoBlocks, true, format3D, m_videoStarted, m_videoStartTime)) {}

Mp4Demultiplexer::~Mp4Demultiplexer() {
    m_videoParser.reset();
    m_audioParser.reset();
}

void Mp4Demultiplexer::setEndOfStream(int32_t mediaType) {
    if (mediaType == 0 || mediaType == 1) parser(mediaType).setEndOfStream();
}

void Mp4Demultiplexer::flush() {
    m_audioParser->flush(true);
    m_videoParser->flush(true);
    m_videoStarted.store(false);
}

void Mp4Demultiplexer::flushAudio() {
    m_audioParser->flush(false);
}

Status Mp4Demultiplexer::getNextSample(int32_t mediaType, esplayer::ISampleWriter& writer) {
    return parser(mediaType).getNextSample(writer);
}

Status Mp4Demultiplexer::getNextSampleSize(int32_t mediaType, uint32_t& size, uint32_t viewIndex) {
    return parser(mediaType).getNextSampleSize(size, mediaType == 0 ? 0 : viewIndex);
}

Status Mp4Demultiplexer::getNextSampleDTS(int32_t mediaType, int64_t& dts, int64_t& pts) {
    return parser(mediaType).getNextSampleDTS(dts, pts);
}

}  // namespace device
}  // namespace quorvex
