#ifndef QUORVEX_MEDIACONTROL_MANIFESTCACHE_H
#define QUORVEX_MEDIACONTROL_MANIFESTCACHE_H

#include <cstdint>
#include <memory>

#include "IManifestCache.h"
#include "ZVErr.h"
#include "ZVErrorCode.h"

namespace quorvex {
namespace mediacontrol {

// The cache of authorisations and manifests, until media control is built:
// it holds nothing and runs no thread, so clearing it, stopping and waiting
// return at once, and a re-authorisation is not implemented. It keeps the
// audio bitrate limits it is built with. Header only.
class ManifestCache : public IManifestCache {
public:
    ManifestCache(uint32_t minAudioBitrate, uint32_t maxAudioBitrate)
        : m_minAudioBitrate(minAudioBitrate), m_maxAudioBitrate(maxAudioBitrate) {}

    void clear() override {}
    ZVErr reauthorize(std::shared_ptr<zelp::MTicketEntity>& /*ticket*/,
                      const std::shared_ptr<zelp::IZelpHandler>& /*handler*/) override {
        return ZVErr_NotImplemented;
    }
    // Tells the cache's thread to stop; waitForThread waits until it ended.
    void stopThread() {}
    void waitForThread() {}

    uint32_t minAudioBitrate() const { return m_minAudioBitrate; }
    uint32_t maxAudioBitrate() const { return m_maxAudioBitrate; }

private:
    const uint32_t m_minAudioBitrate;
    const uint32_t m_maxAudioBitrate;
};

// The shared streaming player and the trick-play manager, which the core
// library only keeps a place for.
class IAdaptiveStreamingPlayer;
class TrickplayManager;

}  // namespace mediacontrol
}  // namespace quorvex

#endif
