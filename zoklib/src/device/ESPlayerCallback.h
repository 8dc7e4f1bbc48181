#ifndef QUORVEX_DEVICE_ESPLAYERCALLBACK_H
#define QUORVEX_DEVICE_ESPLAYERCALLBACK_H

#include <cstdint>
#include <string>

#include "IESPlayerCallback.h"
#include "Mutex.h"
#include "PlaybackDevice.h"

namespace quorvex {
namespace device {

// One stream's link between its stream player and the playback device:
// sample requests go to the demultiplexer, state reports become device
// events. While closed, requests answer NO_SAMPLE_AVAILABLE and reports
// other than errors are dropped.
class PlaybackDevice::ESPlayerCallback : public esplayer::IESPlayerCallback {
public:
    ESPlayerCallback(int32_t mediaType, PlaybackDevice* device) : m_mediaType(mediaType), m_device(device) {}

    esplayer::Status getNextMediaSample(esplayer::ISampleWriter& writer) override;
    esplayer::Status getNextMediaSampleSize(uint32_t& size, uint32_t viewIndex) override;
    esplayer::Status getNextMediaSampleDTS(int64_t& dts, int64_t& pts) override;
    void readyForPlaybackStart() override;
    void updatePlaybackPosition(int64_t& pts) override;
    void reportUnderflow() override;
    bool isUnderflowReported() override;
    void reportEndOfStream() override;
    bool isEndOfStreamReported() override;
    void reportError(int32_t category, uint64_t code, const std::string& message) override;
    void updateDecodingStatistics(int32_t numDecoded, int32_t numSkipped, int32_t numReducedQualityDecodes,
                                  int32_t numDecoderErrors) override;
    void updateRenderingStatistics(int32_t numRendered, int32_t numDropped,
                                   int32_t numRendererErrors) override;

    // For the playback device. close waits for a sample request that is
    // inside the demultiplexer, so that the device may reset the lists and
    // the parsers afterwards.
    void open();
    void close();
    void reset();
    void clearUnderflowReported();
    void clearEndOfStreamReported();
    int32_t mediaType() const { return m_mediaType; }
    esplayer::DecoderCounters getStatistics();

private:
    template <class Request>
    esplayer::Status request(Request&& call, const char* errorText);

    const int32_t m_mediaType;
    PlaybackDevice* const m_device;
    bool m_closed = true;
    bool m_underflowReported = false;
    bool m_endOfStreamReported = false;
    base::Mutex m_mutex{MutexRank_ESPlayerCallbackMutex, "ESPlayer Callback Mutex"};
    // Held across a sample request; state reports never wait for it.
    base::Mutex m_requestMutex{MutexRank_ESPlayerCallbackMutex, "ESPlayer Callback Request Mutex"};
    esplayer::DecoderCounters m_statistics;
};

}  // namespace device
}  // namespace quorvex

#endif
