#include "PlaybackDevice.h"

#include <cstdio>
#include <string>

#include "ESPlayerCallback.h"
#include "Log.h"
#include "PlaybackDeviceError.h"
#include "TraceArea.h"

using quorvex::base::Log;
using quorvex::base::ScopedMutex;

namespace quorvex {
namespace device {

using esplayer::IPlaybackGroup;
using esplayer::Status;

const uint8_t PlaybackDevice::PROTECTION_SYSTEM_ID[16] = {0x5D, 0x36, 0xA6, 0x14, 0x85, 0x08, 0x10, 0x98,
                                                          0xBD, 0x87, 0xA9, 0x1F, 0xF4, 0x50, 0x1D, 0x69};

std::atomic<uint32_t> PlaybackDevice::s_positionUpdateInterval{500};
std::atomic<int32_t> PlaybackDevice::s_eventQueueCapacity{64};

PlaybackDevice::PlaybackDevice(const std::shared_ptr<esplayer::IElementaryStreamManager>& manager)
    : m_esManager(manager) {
    m_dataBlockLists[0] = std::make_shared<BlockList>(BLOCK_LIST_CAPACITY, &m_dataBlockCleanup);
    m_dataBlockLists[1] = std::make_shared<BlockList>(BLOCK_LIST_CAPACITY, &m_dataBlockCleanup);
}

PlaybackDevice::~PlaybackDevice() {
    close();
}

ZVErr PlaybackDevice::open(const std::vector<StreamInfo>& streams, int32_t streamFormat,
                           uint32_t& maxVideoWidth, uint32_t& maxVideoHeight) {
    close();
    m_endOfStreamMarked[0] = m_endOfStreamMarked[1] = false;
    m_pluginLostReported = false;
    m_streamFormat = streamFormat;
    m_pixelAspectRatios.clear();
    m_lastPostedPosition.store(-1);

    VideoStreamAttributes* video = nullptr;
    ZVErr result = analyze(streams, 0, &video, maxVideoWidth, maxVideoHeight);
    if (!result.ok()) return result;

    {
        ScopedMutex lock(m_pendingMutex);
        m_eventQueue.reset(new base::EventQueue(s_eventQueueCapacity.load()));
    }
    m_callbacks[0] = std::make_shared<ESPlayerCallback>(0, this);
    m_callbacks[1] = std::make_shared<ESPlayerCallback>(1, this);

    if (!m_esManager || m_esManager->createPlaybackGroup(m_playbackGroup) != esplayer::OK ||
        !m_playbackGroup) {
        m_playbackGroup = nullptr;
        ZVErr failed(ZVErr_Bad);
        failed.pushError(
            new PlaybackDeviceError(esplayer::OUT_OF_MEMORY, 0, "createPlaybackGroup returns NULL"));
        close();
        return failed;
    }
    m_playbackGroup->setPixelAspectRatioInfo(m_pixelAspectRatios);

    result = initAudioESPlayer();
    if (!result.ok()) {
        close();
        return result.push(ZVErr_Bad);
    }
    result = initVideoESPlayer(video, maxVideoWidth, maxVideoHeight);
    if (!result.ok()) {
        close();
        return result.push(ZVErr_Bad);
    }
    m_demultiplexer.reset(new Mp4Demultiplexer(*m_dataBlockLists[0], *m_dataBlockLists[1], m_format3D));
    m_callbacks[0]->open();
    m_callbacks[1]->open();
    return ZVErr_OK;
}

ZVErr PlaybackDevice::close() {
    // No request may be inside the demultiplexer while it goes.
    for (auto& callback : m_callbacks)
        if (callback) callback->close();
    if (m_playbackGroup) {
        if (m_audioPlayer) m_playbackGroup->destroyStreamPlayer(m_audioPlayer);
        if (m_videoPlayer) m_playbackGroup->destroyStreamPlayer(m_videoPlayer);
    }
    m_audioPlayer = m_videoPlayer = nullptr;
    if (m_playbackGroup && m_esManager) m_esManager->destroyPlaybackGroup(m_playbackGroup);
    m_playbackGroup = nullptr;
    m_callbacks[0].reset();
    m_callbacks[1].reset();
    m_demultiplexer.reset();
    {
        ScopedMutex lock(m_pendingMutex);
        m_pendingEvents.clear();
        m_eventQueue.reset();
    }
    // Queued blocks point at the attributes freed below: hand them back first.
    m_dataBlockLists[0]->clear();
    m_dataBlockLists[1]->clear();
    m_streamAttributes.clear();
    m_format3D = esplayer::NOT_3D;
    return ZVErr_OK;
}

ZVErr PlaybackDevice::parseStreamHeader(int32_t mediaType, const std::vector<uint8_t>& header,
                                        StreamAttributes& attributes) {
    if (mediaType == 0) attributes.audioAttributes_.reset(new AudioStreamAttributes());
    if (mediaType == 1) attributes.videoAttributes_.reset(new VideoStreamAttributes());
    if (m_streamFormat != 0 && m_streamFormat != 1) return ZVErr_OK;
    return Mp4Demultiplexer::parseStreamHeader(header.data(), header.size(), attributes,
                                               PROTECTION_SYSTEM_ID);
}

ZVErr PlaybackDevice::analyze(const std::vector<StreamInfo>& streams, int32_t manifestIndex,
                              VideoStreamAttributes** videoAttributes, uint32_t& maxWidth,
                              uint32_t& maxHeight) {
    m_format3D = esplayer::NOT_3D;
    *videoAttributes = nullptr;
    auto& entries = m_streamAttributes[manifestIndex];
    entries.resize(streams.size());
    for (size_t i = 0; i < streams.size(); ++i) {
        const StreamInfo& info = streams[i];
        if (!entries[i]) entries[i].reset(new StreamAttributes());
        StreamAttributes& attributes = *entries[i];
        attributes.streamIndex = static_cast<int32_t>(i);
        attributes.audioAttributes_.reset();
        attributes.videoAttributes_.reset();
        if (info.header) {
            const ZVErr parsed = parseStreamHeader(info.mediaType, *info.header, attributes);
            if (!parsed.ok()) {
                Log::error(TRACE_MEDIAPLAYBACK, "Error: Parse stream headers failed.");
                return parsed;
            }
            if (info.mediaType == 1 && attributes.videoAttributes_ &&
                attributes.videoAttributes_->hasMvc_ != 0)
                m_format3D = static_cast<esplayer::Format3D>(attributes.videoAttributes_->hasMvc_);
        }
        if (info.mediaType == 1) {
            if (!*videoAttributes) *videoAttributes = attributes.videoAttributes_.get();
            if (info.width > maxWidth) maxWidth = info.width;
            if (info.height > maxHeight) maxHeight = info.height;
            m_pixelAspectRatios.push_back(
                {info.width, info.height, info.pixelAspectRatioX, info.pixelAspectRatioY});
            std::printf("[%s]<%d> %d : W[%d] H[%d] X[%d] Y[%d] \n", "analyzeStreamInfo", 255, int(i),
                        int(info.width), int(info.height), int(info.pixelAspectRatioX),
                        int(info.pixelAspectRatioY));
        }
    }
    if (manifestIndex == 0 && !(*videoAttributes && maxWidth != 0 && maxHeight != 0)) {
        Log::error(
            TRACE_MEDIAPLAYBACK,
            "PlaybackDevice::analyzeStreamInfo error: Failed to locate video attributes for manifest 0.");
        return ZVErr_Bad;
    }
    return ZVErr_OK;
}

ZVErr PlaybackDevice::analyzeStreamInfo(const std::vector<StreamInfo>& streams, int32_t manifestIndex) {
    VideoStreamAttributes* video = nullptr;
    uint32_t width = 0, height = 0;
    return analyze(streams, manifestIndex, &video, width, height);
}

namespace {
ZVErr playerFailure(const char* which, Status status) {
    Log::error(TRACE_MEDIAPLAYBACK, "PlaybackDevice::init%sESPlayer: createStreamPlayer returns %s",
               which[0] == 'a' ? "Audio" : "Video",
               status == esplayer::UNEXPECTED_MEDIA_ATTRIBUTES ? "UNEXPECTED_MEDIA_ATTRIBUTES"
                                                               : "INITIALIZATION_ERROR");
    ZVErr failed;
    failed.pushError(new PlaybackDeviceError(
        status, 0,
        std::string(which) + " ES player: createStreamPlayer() returns Status: " + std::to_string(status)));
    return failed;
}
}  // namespace

ZVErr PlaybackDevice::initAudioESPlayer() {
    esplayer::AudioAttributes audio;
    esplayer::MediaAttributes media;
    media.mMediaType = 0;
    media.mAudioAttributes = &audio;
    esplayer::StreamPlayerInitData data;
    data.mediaAttributes = &media;
    const Status status = m_playbackGroup->createStreamPlayer(data, m_callbacks[0], m_audioPlayer);
    if (status == esplayer::OK) return ZVErr_OK;
    m_audioPlayer = nullptr;
    return playerFailure("audio", status);
}

ZVErr PlaybackDevice::initVideoESPlayer(VideoStreamAttributes* video, uint32_t maxWidth, uint32_t maxHeight) {
    if (!video) {
        Log::error(TRACE_MEDIAPLAYBACK, "PlaybackDevice::initVideoESPlayer: videoAttr = NULL");
        return ZVErr_Bad;
    }
    esplayer::VideoAttributes attributes;
    esplayer::MediaAttributes media;
    media.mMediaType = 1;
    media.mVideoAttributes = &attributes;
    Mp4Demultiplexer::getVideoCodecParam(*video, media, 0, 0,
                                         static_cast<esplayer::Format3D>(video->hasMvc_));
    esplayer::StreamPlayerInitData data;
    data.mediaAttributes = &media;
    data.maxVideoWidth = maxWidth;
    data.maxVideoHeight = maxHeight;
    Status status = m_playbackGroup->createStreamPlayer(data, m_callbacks[1], m_videoPlayer);
    if (status == esplayer::MVC_COMBINED_NOT_SUPPORTED) {
        m_format3D = esplayer::MVC_SPLIT;
        attributes.mFormat3D = esplayer::MVC_SPLIT;
        status = m_playbackGroup->createStreamPlayer(data, m_callbacks[1], m_videoPlayer);
    }
    if (status == esplayer::OK) return ZVErr_OK;
    m_videoPlayer = nullptr;
    return playerFailure("video", status);
}

ZVErr PlaybackDevice::feedStreamHeader(const std::vector<uint8_t>& header, uint32_t streamIndex,
                                       int32_t manifestIndex, int32_t mediaType) {
    auto found = m_streamAttributes.find(manifestIndex);
    if (found == m_streamAttributes.end() || streamIndex >= found->second.size()) return ZVErr_Bad;
    StreamAttributes& attributes = *found->second[streamIndex];
    if (attributes.audioAttributes_ || attributes.videoAttributes_) return ZVErr_OK;
    const ZVErr parsed = parseStreamHeader(mediaType, header, attributes);
    if (!parsed.ok())
        Log::warn(TRACE_MEDIAPLAYBACK, "PlaybackDevice::feedStreamHeader: Error in parseStreamHeader");
    return parsed;
}

ZVErr PlaybackDevice::feedDataBlock(const Mp4Demultiplexer::DataBlock& block, uint32_t streamIndex,
                                    int32_t manifestIndex, int32_t mediaType) {
    if (mediaType != 0 && mediaType != 1) return ZVErr_ArrayOutOfBoundary;
    if (m_endOfStreamMarked[mediaType]) return ZVErr_NotAllowed;
    auto found = m_streamAttributes.find(manifestIndex);
    if (found == m_streamAttributes.end() || streamIndex >= found->second.size())
        return ZVErr_ArrayOutOfBoundary;
    const auto& callback = m_callbacks[mediaType];
    if (callback && callback->isEndOfStreamReported()) {
        if (block.inUseFlag) *block.inUseFlag = 0;
        return ZVErr_OK;
    }
    Mp4Demultiplexer::DataBlock queued = block;
    queued.consumed = 0;
    queued.fragmentHeaderExamined = false;
    queued.streamAttributes = found->second[streamIndex].get();
    if (!m_dataBlockLists[mediaType]->push(queued)) return ZVErr_Pending;
    return ZVErr_OK;
}

ZVErr PlaybackDevice::setPlaybackState(int32_t state) {
    if (state < 0) return ZVErr_Bad;
    if (!m_playbackGroup) return ZVErr_NotReady;
    if (state == 0) {
        m_playbackGroup->setPlaybackState(IPlaybackGroup::PAUSE);
        return ZVErr_OK;
    }
    if (m_playbackGroup->getPlaybackState() == IPlaybackGroup::PAUSE && m_callbacks[1])
        m_callbacks[1]->clearUnderflowReported();
    return m_playbackGroup->setPlaybackState(IPlaybackGroup::PLAY) ? ZVErr(ZVErr_OK) : ZVErr(ZVErr_NotReady);
}

ZVErr PlaybackDevice::flush() {
    if (!m_playbackGroup) return ZVErr_OK;
    m_playbackGroup->setPlaybackState(IPlaybackGroup::PAUSE);
    m_callbacks[0]->close();
    m_callbacks[1]->close();
    m_playbackGroup->flush();
    m_dataBlockLists[0]->clear();
    m_dataBlockLists[1]->clear();
    if (m_demultiplexer) m_demultiplexer->flush();
    m_endOfStreamMarked[0] = m_endOfStreamMarked[1] = false;
    m_lastPostedPosition.store(-1);
    m_callbacks[0]->reset();
    m_callbacks[1]->reset();
    return ZVErr_OK;
}

ZVErr PlaybackDevice::flushAudio() {
    if (!m_playbackGroup) return ZVErr_OK;
    if (m_audioPlayer) m_audioPlayer->disable();
    m_callbacks[0]->close();
    if (m_audioPlayer) m_audioPlayer->flush();
    m_dataBlockLists[0]->clear();
    if (m_demultiplexer) m_demultiplexer->flushAudio();
    m_endOfStreamMarked[0] = false;
    m_callbacks[0]->reset();
    if (m_audioPlayer) m_audioPlayer->enable();
    return ZVErr_OK;
}

ZVErr PlaybackDevice::endOfStream(int32_t mediaType) {
    if (mediaType != 0 && mediaType != 1) return ZVErr_Bad;
    if (m_endOfStreamMarked[mediaType]) return ZVErr_OK;
    if (m_callbacks[mediaType] && m_callbacks[mediaType]->isEndOfStreamReported()) return ZVErr_OK;
    m_endOfStreamMarked[mediaType] = true;
    if (m_demultiplexer) m_demultiplexer->setEndOfStream(mediaType);
    return ZVErr_OK;
}

void PlaybackDevice::movePendingIntoQueue() {
    ScopedMutex lock(m_pendingMutex);
    while (!m_pendingEvents.empty() && m_eventQueue) {
        const PendingEvent& event = m_pendingEvents.front();
        if (!m_eventQueue->postEvent(event.type, event.param1, event.param2, event.message)) break;
        m_pendingEvents.pop_front();
    }
}

ZVErr PlaybackDevice::getEvent(int32_t& type, int64_t& param1, int64_t& param2, std::string& message) {
    if (!m_eventQueue) return ZVErr_NotFound;
    movePendingIntoQueue();
    if (!m_eventQueue->getEvent(type, param1, param2, message)) return ZVErr_NotFound;
    movePendingIntoQueue();
    return ZVErr_OK;
}

bool PlaybackDevice::postTerminal(int32_t type, int64_t param1, int64_t param2, const std::string& message) {
    ScopedMutex lock(m_pendingMutex);
    if (!m_eventQueue) return false;
    // Behind those already waiting, so the order stays.
    if (m_pendingEvents.empty() && m_eventQueue->postEvent(type, param1, param2, message)) return true;
    // Bounded: one end of stream and a burst of errors are what matters.
    if (m_pendingEvents.size() >= 16) return false;
    m_pendingEvents.push_back({type, param1, param2, message});
    return true;
}

void PlaybackDevice::postPosition(int64_t pts) {
    if (!m_eventQueue) return;
    const int64_t position = pts < 0 ? 0 : pts;
    const int64_t last = m_lastPostedPosition.load();
    if (last != -1 && position < last + int64_t(s_positionUpdateInterval.load())) return;
    if (m_eventQueue->postEvent(EVENT_POSITION_UPDATE, position, 0, std::string()))
        m_lastPostedPosition.store(position);
}

bool PlaybackDevice::postUnderflow() {
    return m_eventQueue && m_eventQueue->postEvent(EVENT_UNDERFLOW, 0, 0, std::string());
}

void PlaybackDevice::postEndOfStream(int32_t mediaType) {
    if (mediaType == 0) postTerminal(EVENT_END_OF_STREAM, 0, 0, std::string());
}

bool PlaybackDevice::errorReported(int32_t category, uint64_t code, const std::string& message) {
    // Every stream player finds a plug-in that is gone: the playback hears
    // of it once.
    if (category == esplayer::ESPlayerConstants::LINK_LOST_CATEGORY &&
        code == esplayer::ESPlayerConstants::LINK_LOST_CODE && m_pluginLostReported.exchange(true))
        return true;
    Log::error(TRACE_MEDIAPLAYBACK, "PlaybackDevice::errorReported: code: %llx, message: %s",
               static_cast<unsigned long long>(code), message.c_str());
    return postTerminal(EVENT_ERROR, category, static_cast<int64_t>(code), message);
}

void PlaybackDevice::enableAudioPlayer() {
    if (m_audioPlayer) m_audioPlayer->enable();
}

IPlaybackGroup::Rect PlaybackDevice::setVideoWindow(const IPlaybackGroup::Rect& window,
                                                    uint32_t transitionDuration) {
    return m_playbackGroup ? m_playbackGroup->setVideoWindow(window, transitionDuration)
                           : IPlaybackGroup::Rect();
}

void PlaybackDevice::bringVideoToFront(int32_t a, int32_t b) {
    if (m_playbackGroup) m_playbackGroup->bringVideoToFront(a, b);
}

void PlaybackDevice::sendVideoToBack(int32_t a, int32_t b) {
    if (m_playbackGroup) m_playbackGroup->sendVideoToBack(a, b);
}

ZVErr PlaybackDevice::control(int32_t command, int32_t& parameterId, int32_t& value) {
    switch (command) {
        case 0:
            if (m_playbackGroup && m_playbackGroup->getPlaybackState() == IPlaybackGroup::PLAY)
                m_playbackGroup->setPlaybackState(IPlaybackGroup::PAUSE);
            return ZVErr_OK;
        case 1:
            if (parameterId == 15) {
                s_positionUpdateInterval.store(static_cast<uint32_t>(value));
            } else if (parameterId == 16) {
                s_eventQueueCapacity.store(value);
            } else {
                return ZVErr_NotFound;
            }
            return ZVErr_OK;
        case 2:
            if (parameterId == 15) {
                value = static_cast<int32_t>(s_positionUpdateInterval.load());
            } else if (parameterId == 16) {
                value = s_eventQueueCapacity.load();
            } else {
                return ZVErr_NotFound;
            }
            return ZVErr_OK;
        default:
            return ZVErr_NotFound;
    }
}

void PlaybackDevice::getStatistics(esplayer::DecoderCounters& audio, esplayer::DecoderCounters& video) {
    audio = m_callbacks[0] ? m_callbacks[0]->getStatistics() : esplayer::DecoderCounters();
    video = m_callbacks[1] ? m_callbacks[1]->getStatistics() : esplayer::DecoderCounters();
}

}  // namespace device
}  // namespace quorvex
