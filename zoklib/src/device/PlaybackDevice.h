#ifndef QUORVEX_DEVICE_PLAYBACKDEVICE_H
#define QUORVEX_DEVICE_PLAYBACKDEVICE_H

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "EventQueue.h"
#include "IPlaybackDevice.h"
#include "Mutex.h"
#include "ProducerConsumerList.h"

namespace quorvex {
namespace device {

// The playback device: keeps one data-block list per stream, the stream
// attributes of every analysed manifest, the demultiplexer and the two
// player callbacks, and drives the TV's playback group. It runs no thread:
// media control calls it under its player mutex, the stream players reach
// it through the callbacks.
class PlaybackDevice : public IPlaybackDevice {
public:
    class ESPlayerCallback;
    typedef base::pclist::ProducerConsumerList<Mp4Demultiplexer::DataBlock> BlockList;

    // Gives a block's media buffer back to media control.
    class DataBlockCleanup : public base::pclist::IListElementCleanup<Mp4Demultiplexer::DataBlock> {
    public:
        void cleanup(Mp4Demultiplexer::DataBlock* block) override {
            if (block->inUseFlag) *block->inUseFlag = 0;
        }
    };

    static constexpr size_t BLOCK_LIST_CAPACITY = 1024;
    // The protection system whose headers mark a stream as protected.
    static const uint8_t PROTECTION_SYSTEM_ID[16];

    explicit PlaybackDevice(const std::shared_ptr<esplayer::IElementaryStreamManager>& manager);
    ~PlaybackDevice() override;

    ZVErr open(const std::vector<StreamInfo>& streams, int32_t streamFormat, uint32_t& maxVideoWidth,
               uint32_t& maxVideoHeight) override;
    ZVErr close() override;
    ZVErr feedStreamHeader(const std::vector<uint8_t>& header, uint32_t streamIndex, int32_t manifestIndex,
                           int32_t mediaType) override;
    ZVErr analyzeStreamInfo(const std::vector<StreamInfo>& streams, int32_t manifestIndex) override;
    ZVErr feedDataBlock(const Mp4Demultiplexer::DataBlock& block, uint32_t streamIndex, int32_t manifestIndex,
                        int32_t mediaType) override;
    ZVErr setPlaybackState(int32_t state) override;
    ZVErr flush() override;
    ZVErr flushAudio() override;
    ZVErr endOfStream(int32_t mediaType) override;
    ZVErr getEvent(int32_t& type, int64_t& param1, int64_t& param2, std::string& message) override;
    esplayer::IPlaybackGroup::Rect setVideoWindow(const esplayer::IPlaybackGroup::Rect& window,
                                                  uint32_t transitionDuration) override;
    void bringVideoToFront(int32_t a, int32_t b) override;
    void sendVideoToBack(int32_t a, int32_t b) override;
    ZVErr control(int32_t command, int32_t& parameterId, int32_t& value) override;
    void getStatistics(esplayer::DecoderCounters& audio, esplayer::DecoderCounters& video) override;
    ZVErr reservedOperation() override { return ZVErr_NotAllowed; }

    // For the player callbacks.
    void postPosition(int64_t pts);
    bool postUnderflow();
    void postEndOfStream(int32_t mediaType);
    bool errorReported(int32_t category, uint64_t code, const std::string& message);
    void enableAudioPlayer();
    Demultiplexer* demultiplexer() { return m_demultiplexer.get(); }

private:
    struct PendingEvent {
        int32_t type;
        int64_t param1;
        int64_t param2;
        std::string message;
    };

    ZVErr analyze(const std::vector<StreamInfo>& streams, int32_t manifestIndex,
                  VideoStreamAttributes** videoAttributes, uint32_t& maxWidth, uint32_t& maxHeight);
    ZVErr parseStreamHeader(int32_t mediaType, const std::vector<uint8_t>& header,
                            StreamAttributes& attributes);
    ZVErr initAudioESPlayer();
    ZVErr initVideoESPlayer(VideoStreamAttributes* video, uint32_t maxWidth, uint32_t maxHeight);
    // An end of stream or an error must reach media control even when the
    // queue is full at that moment: it waits here and goes in first once
    // there is room.
    bool postTerminal(int32_t type, int64_t param1, int64_t param2, const std::string& message);
    void movePendingIntoQueue();

    std::map<int32_t, std::vector<std::unique_ptr<StreamAttributes>>> m_streamAttributes;
    std::unique_ptr<base::EventQueue> m_eventQueue;
    std::unique_ptr<Mp4Demultiplexer> m_demultiplexer;
    std::shared_ptr<esplayer::IElementaryStreamManager> m_esManager;
    esplayer::IPlaybackGroup* m_playbackGroup = nullptr;
    DataBlockCleanup m_dataBlockCleanup;
    std::shared_ptr<BlockList> m_dataBlockLists[2];
    std::shared_ptr<ESPlayerCallback> m_callbacks[2];
    esplayer::IElementaryStreamPlayer* m_audioPlayer = nullptr;
    esplayer::IElementaryStreamPlayer* m_videoPlayer = nullptr;
    bool m_endOfStreamMarked[2] = {false, false};
    std::atomic<int64_t> m_lastPostedPosition{-1};
    // The lost plug-in was reported in this open.
    std::atomic<bool> m_pluginLostReported{false};
    esplayer::Format3D m_format3D = esplayer::NOT_3D;
    std::vector<esplayer::PixelAspectRatioInfo> m_pixelAspectRatios;
    int32_t m_streamFormat = 0;

    base::Mutex m_pendingMutex{MutexRank_PlaybackDeviceEventMutex, "PlaybackDevicePendingEventMutex"};
    std::deque<PendingEvent> m_pendingEvents;

    static std::atomic<uint32_t> s_positionUpdateInterval;
    static std::atomic<int32_t> s_eventQueueCapacity;
};

}  // namespace device
}  // namespace quorvex

#endif
