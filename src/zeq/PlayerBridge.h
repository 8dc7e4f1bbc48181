#ifndef QUORVEX_ZEQ_PLAYERBRIDGE_H
#define QUORVEX_ZEQ_PLAYERBRIDGE_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "IAdaptiveStreamingPlayer.h"
#include "Mutex.h"
#include "ZVErr.h"
#include "ZvObject.h"

namespace quorvex {
namespace ase {
class Manifest;
class ManifestStream;
class ManifestTrack;
}  // namespace ase
namespace zoklog {
class PlaybackReporter;
}

namespace zeq {

// The script object "player": direct control of the one adaptive-streaming
// player of the core library (shared with media control) over a manifest
// the script supplies. Requests run on the hub's pool threads; the player's
// reports arrive on its event thread through the object's ASPListener and
// go out as "IASPlayer" events.
class PlayerBridge : public ZvObject, public mediacontrol::IAdaptiveStreamingPlayer::Listener {
public:
    class ASPListener;

    enum Method {
        BringVideoToFront = 0,
        Close,
        Fail,
        GetBufferRange,
        Open,
        Pause,
        Play,
        SendVideoToBack,
        SetAlgorithm,
        SetVideoBitrateRanges,
        SetVideoWindow,
        Skip,
        Stop,
        Unpause,
        MethodCount
    };
    enum Property {
        Algorithms = 0,
        BufferPoolSize,
        CurrentTracks,
        Duration,
        MaxStreamingBuffer,
        NetworkProfile,
        State,
        Throttled,
        PropertyCount
    };

    PlayerBridge();
    // Waits for a report in progress, detaches the listener, then takes it
    // off the player.
    ~PlayerBridge() override;

    bool invoke(int method, const Request& request) override;
    bool getProperty(int property, base::Variant* value) override;
    bool setProperty(int property, const base::Variant& value) override;
    // Binds the object to the library's shared player, creating it there
    // when the library (a full core library) has none yet.
    void libraryChanged(const std::shared_ptr<IZokLib>& library) override;

    // The player the object drives; libraryChanged sets the library's one.
    void setPlayer(const std::shared_ptr<mediacontrol::IAdaptiveStreamingPlayer>& player);
    std::shared_ptr<mediacontrol::IAdaptiveStreamingPlayer> player() const;
    const std::shared_ptr<ASPListener>& listener() const { return m_listener; }
    // The reporter of the current title; empty before the first open or fail.
    std::shared_ptr<zoklog::PlaybackReporter> playbackReporter() const;

    // The script's "manifest" and "cdninfo" as manifest records: OK, or
    // ZVErr_Bad when "manifest" is not a map or its "tracks" not an array
    // (out then holds the manifest as far as it got). Bad streams and tracks
    // are left out quietly.
    static ZVErr buildManifest(const base::Variant& request, std::shared_ptr<ase::Manifest>* out);
    static ZVErr buildVideoTrack(const base::Variant& track, const std::shared_ptr<ase::Manifest>& manifest,
                                 std::shared_ptr<ase::ManifestTrack>* out);
    static ZVErr buildStreamUrls(const base::Variant& urls,
                                 const std::shared_ptr<ase::ManifestStream>& stream);

    // The player's reports; the listener calls them with its mutex held.
    void stateChanged(uint64_t sessionId, int32_t state) override;
    void openComplete(uint64_t sessionId) override;
    void streamSelected(uint64_t sessionId, int32_t manifest, int32_t track, int32_t stream, int32_t startMs,
                        int32_t rebuffer) override;
    void buffering(uint64_t sessionId, int32_t percentage) override;
    void bufferingComplete(uint64_t sessionId, bool fastStart) override;
    void streamPresenting(uint64_t sessionId, int32_t manifest, int32_t track, int32_t stream,
                          int32_t startMs) override;
    void endOfStream(uint64_t sessionId) override;
    void underflow(uint64_t sessionId) override;
    void updatePts(uint64_t sessionId, const ScaledTime& position) override;
    void updateVideoBitrate(uint64_t sessionId, int32_t bitsPerSecond) override;
    void tracksChanged(uint64_t sessionId, const std::vector<int32_t>& tracks) override;
    void videoBitrateSelectionCompleted(uint64_t sessionId) override;
    void videoWindowChanged(uint64_t sessionId, const mediacontrol::VideoWindow& window) override;
    void error(uint64_t sessionId, const ZVErr& error) override;
    void updateContentDuration(uint64_t sessionId, int32_t duration) override;
    void restartPlayback(uint64_t sessionId, const ZVErr& error, const ScaledTime& position) override;
    void manifestSelected(uint64_t sessionId, int32_t manifest) override;

    static const PropertyInfo propertyTable[];
    static const MethodInfo* methodTable();

private:
    bool open(const Request& request);
    bool fail(const Request& request);
    bool play(const Request& request);
    bool skip(const Request& request);
    bool setVideoWindow(const Request& request);
    bool setVideoBitrateRanges(const Request& request);
    void sendPlayerEvent(base::Variant data);
    // Replaces the reporter with a new one for the movie and starts it.
    std::shared_ptr<zoklog::PlaybackReporter> startReporter(int32_t movieId);

    const std::shared_ptr<ASPListener> m_listener;
    // Guards m_player and m_playbackReporter: requests on several pool
    // threads and the reports replace and read them at once. Never held
    // across a call into the player or the reporter.
    mutable base::Mutex m_membersMutex{"PlayerBridgeMembers"};
    std::shared_ptr<mediacontrol::IAdaptiveStreamingPlayer> m_player;
    std::shared_ptr<zoklog::PlaybackReporter> m_playbackReporter;
    std::atomic<bool> m_throttled{true};
};

}  // namespace zeq
}  // namespace quorvex

#endif
