#ifndef QUORVEX_DEVICE_ESPLAYEREMPNATIVE_H
#define QUORVEX_DEVICE_ESPLAYEREMPNATIVE_H

#include <cstdint>
#include <string>
#include <vector>

#include "IESPlayerCallback.h"
#include "IPlaybackGroup.h"
#include "SampleAttributes.h"

namespace qox {
class Ex2LegacyEMPPlayer;
}

namespace quorvex {
namespace device {
namespace esplayer {

class SampleWriterNative;

// Drives the TV player plug-in "Quorvex40Player": every operation is one text
// command on the adapter's own connection, the answer "T" for success. The
// ES manager (caller 1), each playback group (2), each video player (3) and
// each audio player (4) hold their own adapter; the players' connections
// carry a shared-memory segment for the sample bytes. No lock: an adapter
// belongs to one component's threads.
class ESPlayerEmpNative {
public:
    enum Caller : int32_t { CALLER_MANAGER = 1, CALLER_GROUP = 2, CALLER_VIDEO = 3, CALLER_AUDIO = 4 };
    static constexpr uint32_t VIDEO_SHM_SIZE = 1048576;
    static constexpr uint32_t AUDIO_SHM_SIZE = 524288;

    // Opens the plug-in; after a failed open every command fails.
    ESPlayerEmpNative();
    // Stop, close and delete the connection (which frees the segment).
    ~ESPlayerEmpNative();

    ESPlayerEmpNative(const ESPlayerEmpNative&) = delete;
    ESPlayerEmpNative& operator=(const ESPlayerEmpNative&) = delete;

    bool Open();
    // As the destructor; the connection is gone afterwards.
    void Close();
    bool SetESPlayerEmpCaller(int32_t caller);
    // Where the plug-in's events go; not owned, must outlive the connection.
    bool SetESPlayerCallback(IESPlayerCallback* callback);
    // The segment's address, null without connection or segment.
    uint8_t* GetShmAddress() const;

    bool IsCreated();
    bool Init();
    bool Play();
    bool Pause();
    bool Flush();
    bool FlushAudio();
    bool Stop();
    bool SetFormat3D();
    bool SetOutputArea(const IPlaybackGroup::Rect& area);
    bool SetPixelAspectRatioInfo(const std::vector<PixelAspectRatioInfo>& entries);
    bool SetVideoStreamInfo(const VideoAttributes* attributes, bool& streamInfoSet);
    bool SetAudioStreamInfo(const AudioAttributes* attributes, bool& streamInfoSet);
    // A null writer sends the end of stream.
    bool SubmitPacketVideo(SampleWriterNative* writer, bool& streamInfoSet, int32_t format3D);
    bool SubmitPacketAudio(SampleWriterNative* writer, bool& streamInfoSet);
    bool GetNumberOfPacketsInPktQueue(int32_t& count);
    bool GetCurrentPosition(int64_t& position);
    // The connection's host is gone (see CQoxPluginWrapper::IsLost).
    bool IsLost() const;

    // The plug-in's subsample map text: native 32-bit (clear, encrypted)
    // pairs adding up to sampleSize. False (text unchanged) for an odd map
    // or one larger than the sample.
    static bool t_CreateStrSubData(std::string& text, const std::vector<uint32_t>& map, uint32_t sampleSize);
    // The pixel-aspect text: 16 native bytes per entry.
    static std::string pixelAspectText(const std::vector<PixelAspectRatioInfo>& entries);
    // Reply readers of the two queries: a whole non-negative decimal, else
    // false ("F" means not ready).
    static bool parseCountReply(const std::string& reply, int32_t& count);
    static bool parsePositionReply(const std::string& reply, int64_t& position);

    qox::Ex2LegacyEMPPlayer* connection() const { return m_pEx2LegacyEMPPlayer; }

private:
    bool simpleCommand(int32_t code, const char* name, int logStyle);

    qox::Ex2LegacyEMPPlayer* m_pEx2LegacyEMPPlayer = nullptr;
    std::string m_videoBuffer;
    std::string m_videoBuffer2;
    std::string m_audioBuffer;
};

}  // namespace esplayer
}  // namespace device
}  // namespace quorvex

#endif
