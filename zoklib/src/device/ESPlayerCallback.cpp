#include "ESPlayerCallback.h"

#include "Log.h"
#include "TraceArea.h"

using quorvex::base::Log;
using quorvex::base::ScopedMutex;

namespace quorvex {
namespace device {

using esplayer::Status;

template <class Request>
Status PlaybackDevice::ESPlayerCallback::request(Request&& call, const char* errorText) {
    Status status;
    {
        ScopedMutex gate(m_requestMutex);
        {
            ScopedMutex lock(m_mutex);
            if (m_closed) return esplayer::NO_SAMPLE_AVAILABLE;
        }
        Demultiplexer* demultiplexer = m_device->demultiplexer();
        if (!demultiplexer) return esplayer::NO_SAMPLE_AVAILABLE;
        status = call(*demultiplexer);
    }
    if (status == esplayer::STREAM_ERROR || status == esplayer::OUT_OF_MEMORY)
        reportError(13, status, errorText);
    return status;
}

Status PlaybackDevice::ESPlayerCallback::getNextMediaSample(esplayer::ISampleWriter& writer) {
    return request([&](Demultiplexer& d) { return d.getNextSample(m_mediaType, writer); },
                   "Mp4Demultiplexer::getNextSample() encountered an error.");
}

Status PlaybackDevice::ESPlayerCallback::getNextMediaSampleSize(uint32_t& size, uint32_t viewIndex) {
    return request([&](Demultiplexer& d) { return d.getNextSampleSize(m_mediaType, size, viewIndex); },
                   "Mp4Demultiplexer::getNextSampleSize() encountered an error.");
}

Status PlaybackDevice::ESPlayerCallback::getNextMediaSampleDTS(int64_t& dts, int64_t& pts) {
    return request([&](Demultiplexer& d) { return d.getNextSampleDTS(m_mediaType, dts, pts); },
                   "Mp4Demultiplexer::getNextSampleDTS() encountered an error.");
}

void PlaybackDevice::ESPlayerCallback::readyForPlaybackStart() {
    {
        ScopedMutex lock(m_mutex);
        if (m_closed) return;
    }
    if (m_mediaType == 0) m_device->enableAudioPlayer();
}

void PlaybackDevice::ESPlayerCallback::updatePlaybackPosition(int64_t& pts) {
    ScopedMutex lock(m_mutex);
    if (!m_closed && m_mediaType == 1) m_device->postPosition(pts);
}

void PlaybackDevice::ESPlayerCallback::reportUnderflow() {
    ScopedMutex lock(m_mutex);
    if (m_closed || m_underflowReported) return;
    // Marked only when posted: a full queue gets the report again next time.
    if (m_device->postUnderflow()) m_underflowReported = true;
}

bool PlaybackDevice::ESPlayerCallback::isUnderflowReported() {
    ScopedMutex lock(m_mutex);
    return m_underflowReported;
}

void PlaybackDevice::ESPlayerCallback::reportEndOfStream() {
    ScopedMutex lock(m_mutex);
    if (m_closed || m_endOfStreamReported) return;
    m_device->postEndOfStream(m_mediaType);
    m_endOfStreamReported = true;
}

bool PlaybackDevice::ESPlayerCallback::isEndOfStreamReported() {
    ScopedMutex lock(m_mutex);
    return m_endOfStreamReported;
}

void PlaybackDevice::ESPlayerCallback::reportError(int32_t category, uint64_t code,
                                                   const std::string& message) {
    Log::error(
        TRACE_MEDIAPLAYBACK,
        "PlaybackDevice::ESPlayerCallback: Stream player reports error. MediaType: %s, category: %d, code: "
        "%llx, message: %s",
        m_mediaType == 0 ? "audio" : "video", category, static_cast<unsigned long long>(code),
        message.c_str());
    m_device->errorReported(category, code, message);
}

namespace {
void accumulate(int32_t& counter, int32_t value) {
    if (value == -1) return;
    counter = counter == -1 ? value : counter + value;
}
}  // namespace

void PlaybackDevice::ESPlayerCallback::updateDecodingStatistics(int32_t numDecoded, int32_t numSkipped,
                                                                int32_t numReducedQualityDecodes,
                                                                int32_t numDecoderErrors) {
    ScopedMutex lock(m_mutex);
    accumulate(m_statistics.numDecoded, numDecoded);
    accumulate(m_statistics.numSkipped, numSkipped);
    accumulate(m_statistics.numReducedQualityDecodes, numReducedQualityDecodes);
    accumulate(m_statistics.numDecoderErrors, numDecoderErrors);
}

void PlaybackDevice::ESPlayerCallback::updateRenderingStatistics(int32_t numRendered, int32_t numDropped,
                                                                 int32_t numRendererErrors) {
    ScopedMutex lock(m_mutex);
    accumulate(m_statistics.numRendered, numRendered);
    accumulate(m_statistics.numDropped, numDropped);
    accumulate(m_statistics.numRendererErrors, numRendererErrors);
}

void PlaybackDevice::ESPlayerCallback::open() {
    ScopedMutex lock(m_mutex);
    m_closed = false;
}

void PlaybackDevice::ESPlayerCallback::close() {
    // Taking the request gate waits out a request already past its check.
    ScopedMutex gate(m_requestMutex);
    ScopedMutex lock(m_mutex);
    m_closed = true;
}

void PlaybackDevice::ESPlayerCallback::reset() {
    ScopedMutex lock(m_mutex);
    m_closed = false;
    m_underflowReported = false;
    m_endOfStreamReported = false;
}

void PlaybackDevice::ESPlayerCallback::clearUnderflowReported() {
    ScopedMutex lock(m_mutex);
    m_underflowReported = false;
}

void PlaybackDevice::ESPlayerCallback::clearEndOfStreamReported() {
    ScopedMutex lock(m_mutex);
    m_endOfStreamReported = false;
}

esplayer::DecoderCounters PlaybackDevice::ESPlayerCallback::getStatistics() {
    ScopedMutex lock(m_mutex);
    return m_statistics;
}

}  // namespace device
}  // namespace quorvex
