#include "McMediaSink.h"

namespace quorvex {
namespace mediacontrol {

struct McMediaSink::Queue {};

std::string MediaEntity::streamKey() const {
    return std::to_string(mManifestIndex) + "." + std::to_string(mTrackIndex) + "." +
           std::to_string(mStreamIndex);
}

McMediaSink::McMediaSink(std::shared_ptr<const ase::Manifest>,
                         std::shared_ptr<ase::IAseConfigParameter> configuration, bool is3D)
    : m_configuration(std::move(configuration)), m_is3D(is3D) {}
McMediaSink::~McMediaSink() = default;
void McMediaSink::deliverMediaBlock(const std::shared_ptr<ase::AseBuffer>&, int32_t, int32_t, int32_t, bool,
                                    const ase::TimeValue&) {}
void McMediaSink::deliverStreamHeader(const uint8_t*, uint32_t, int32_t, int32_t, int32_t) {}
void McMediaSink::getPlaybackPosition(double& rate, ase::TimeValue& position) {
    rate = 1.0;
    position = m_position;
}
void McMediaSink::endOfTrack(int32_t, int32_t) {}
void McMediaSink::flush(int32_t) {}
ZVErr McMediaSink::addManifest(std::shared_ptr<const ase::Manifest>) {
    return ZVErr();
}
ZVErr McMediaSink::takeNextBlock(int32_t, MediaEntity&) {
    return ZVErr(ZVErr_Pending);
}
std::shared_ptr<std::vector<uint8_t>> McMediaSink::takeStreamHeader(int32_t&, uint32_t&, uint32_t&,
                                                                    uint32_t&) {
    return nullptr;
}
bool McMediaSink::getFirstStreamHeader(uint32_t, uint32_t&, uint32_t&,
                                       std::shared_ptr<std::vector<uint8_t>>&) {
    return false;
}
void McMediaSink::clear() {}
void McMediaSink::updateAudioPosition(uint32_t, uint32_t&, uint32_t&, uint32_t&) {}
void McMediaSink::updateVideoPosition(uint32_t, uint32_t&, uint32_t&, uint32_t&, int32_t&) {}
void McMediaSink::presentingTags(uint32_t& videoTag, uint32_t& audioTag) {
    videoTag = audioTag = 0;
}
void McMediaSink::getSkipBackRange(ase::TimeValue&, ase::TimeValue&) {}
ZVErr McMediaSink::skipBack(const ase::TimeValue&) {
    return ZVErr(ZVErr_NotAllowed);
}
McMediaSink::QueueState McMediaSink::queueState(int32_t) {
    return QueueState();
}
size_t McMediaSink::deliveredHeaderCount() {
    return 0;
}

}  // namespace mediacontrol
}  // namespace quorvex
