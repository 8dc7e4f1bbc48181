#include "RecordingContext.h"

#include "BoxTypes.h"

namespace quorvex {
namespace containerlib {
namespace mp4parser {

std::string fourCCText(uint32_t code) {
    if (!code) return "----";
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) text += char(code >> shift & 0xFF);
    return text;
}

std::string hexText(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

bool RecordingContext::isSchemeSupported(uint32_t scheme) {
    return scheme == fourCC("cenc") || scheme == fourCC("piff");
}

int RecordingContext::onQuorvexHeader(uint64_t fileSize, uint64_t timescale, uint64_t duration,
                                      uint64_t first, uint64_t value5) {
    movieLines.push_back("header " + std::to_string(fileSize) + " " + std::to_string(timescale) + " " +
                         std::to_string(duration) + " " + std::to_string(first) + " " +
                         std::to_string(value5));
    return 0;
}

int RecordingContext::onProtectionSystemHeader(const std::vector<uint8_t>& systemId,
                                               const std::vector<uint8_t>& data) {
    movieLines.push_back("pssh " + hexText(systemId) + " " + (data.empty() ? "-" : hexText(data)));
    return 0;
}

int RecordingContext::onTrackBoxEnd(const std::shared_ptr<TrackContext>& track) {
    auto& out = movieLines;
    const std::string id = std::to_string(track->trackId);
    out.push_back("track " + id + " handler " + fourCCText(track->handlerType) + " timescale " +
                  std::to_string(track->timescale) + " duration " + std::to_string(track->duration) +
                  " entry " + fourCCText(track->sampleEntryType) + " scheme " +
                  fourCCText(track->schemeType) + " size " + std::to_string(track->width) + "x" +
                  std::to_string(track->height) + " spacing " + std::to_string(track->hSpacing) + ":" +
                  std::to_string(track->vSpacing) + " nal " + std::to_string(track->nalUnitLengthSize) +
                  " audio " + std::to_string(track->channelCount) + "/" + std::to_string(track->sampleSize) +
                  "/" + std::to_string(track->sampleRate));
    const std::pair<const char*, const TrackContext::ParameterSets*> sets[] = {
        {"sps", &track->sequenceParameterSets},
        {"pps", &track->pictureParameterSets},
        {"mvcsps", &track->mvcSequenceParameterSets},
        {"mvcpps", &track->mvcPictureParameterSets}};
    for (const auto& kind : sets)
        for (const auto& set : *kind.second)
            out.push_back(std::string(kind.first) + " " + id + " " + hexText(*set));
    if (!track->codecSpecificData.empty())
        out.push_back("dsi " + id + " " + hexText(track->codecSpecificData));
    if (isSchemeSupported(track->schemeType))
        out.push_back("tenc " + id + " " + std::to_string(defaultIsEncrypted) + " " +
                      std::to_string(defaultIvSize));
    for (const auto& e : track->timeToSample)
        out.push_back("stts " + id + " " + std::to_string(e.sampleCount) + " " +
                      std::to_string(e.sampleDelta));
    for (const auto& e : track->compositionOffsets)
        out.push_back("ctts " + id + " " + std::to_string(e.sampleCount) + " " +
                      std::to_string(e.sampleOffset));
    for (const auto& e : track->sampleToChunk)
        out.push_back("stsc " + id + " " + std::to_string(e.firstChunk) + " " +
                      std::to_string(e.samplesPerChunk) + " " + std::to_string(e.sampleDescriptionIndex));
    if (track->constantSampleSize)
        out.push_back("stsz " + id + " constant " + std::to_string(track->sampleSizes[0]));
    else
        for (uint32_t size : track->sampleSizes) out.push_back("stsz " + id + " " + std::to_string(size));
    for (uint32_t offset : track->chunkOffsets) out.push_back("stco " + id + " " + std::to_string(offset));
    return 0;
}

int RecordingContext::onMovieFragmentBoxBegin(uint64_t startOffset, uint64_t boxSize) {
    fragmentLines.push_back("fragment " + std::to_string(startOffset) + " " + std::to_string(boxSize));
    return 0;
}

int RecordingContext::onTrackFragmentBoxEnd(const std::shared_ptr<TrackFragmentContext>& fragment) {
    allTrackFragments.push_back(fragment);
    auto& out = fragmentLines;
    out.push_back("traf " + std::to_string(fragment->trackId) + " samples " +
                  std::to_string(fragment->samples.size()));
    bool dependencies = false;
    for (const auto& s : fragment->samples) dependencies |= s.dependencyFlags != 0;
    for (const auto& s : fragment->samples)
        out.push_back("sample " + std::to_string(s.dataOffset) + " " + std::to_string(s.size) + " " +
                      std::to_string(s.decodeTime) + " " + std::to_string(int64_t(s.compositionTime)) + " " +
                      std::to_string(s.duration) + " " + std::to_string(s.flags) +
                      (dependencies ? " " + std::to_string(s.dependencyFlags) : std::string()));
    for (const auto& info : fragment->drmInfo) {
        std::string parts;
        for (uint32_t i = 0; i < info.subsampleCount; ++i) {
            const auto& entry = fragment->encryptionMap[info.firstSubsample + i];
            parts += (i ? "," : "") + std::to_string(entry.bytesOfClearData) + ":" +
                     std::to_string(entry.bytesOfEncryptedData);
        }
        out.push_back("senc " + std::to_string(fragment->algorithmId) + " " +
                      hexText(std::vector<uint8_t>(fragment->ivData.begin() + info.ivOffset,
                                                   fragment->ivData.begin() + info.ivOffset + info.ivSize)) +
                      " " + (parts.empty() ? "-" : parts));
    }
    return 0;
}

std::vector<std::string> RecordingContext::lines() const {
    std::vector<std::string> all = movieLines;
    for (const auto& track : tracks) {
        if (!track->defaultSampleDescriptionIndex && !track->defaultSampleDuration &&
            !track->defaultSampleSize && !track->defaultSampleFlags)
            continue;
        all.push_back("trex " + std::to_string(track->trackId) + " " +
                      std::to_string(track->defaultSampleDescriptionIndex) + " " +
                      std::to_string(track->defaultSampleDuration) + " " +
                      std::to_string(track->defaultSampleSize) + " " +
                      std::to_string(track->defaultSampleFlags));
    }
    std::sort(all.begin(), all.end());
    all.insert(all.end(), fragmentLines.begin(), fragmentLines.end());
    return all;
}

}  // namespace mp4parser
}  // namespace containerlib
}  // namespace quorvex
