#ifndef QUORVEX_MEDIACONTROL_SUBTITLEMANAGER_H
#define QUORVEX_MEDIACONTROL_SUBTITLEMANAGER_H

#include <cstdint>
#include <memory>
#include <string>

#include "ZVErr.h"

namespace quorvex {
namespace ase {
class ManifestTrack;
}  // namespace ase
namespace zoklog {
class PlaybackReporter;
}  // namespace zoklog
namespace mediacontrol {

// What media control uses of the subtitle manager. Until subtitles are
// built it downloads nothing: every operation is accepted and does nothing.
class SubtitleManager {
public:
    // Receives the manager's subtitle notices.
    class SubtitleListener {
    public:
        virtual ~SubtitleListener() = default;
        virtual void subtitleData(const std::string& /*text*/) {}
        virtual void showSubtitle(int32_t /*id*/) {}
        virtual void removeSubtitle(int32_t /*id*/) {}
        virtual void subtitleFailure(const ZVErr& /*error*/) {}
    };

    explicit SubtitleManager(std::shared_ptr<SubtitleListener> listener) : m_listener(std::move(listener)) {}
    virtual ~SubtitleManager() = default;

    // The listener that receives the manager's notices from now on.
    void setListener(std::shared_ptr<SubtitleListener> listener) { m_listener = std::move(listener); }
    std::shared_ptr<SubtitleListener> listener() const { return m_listener; }

    // Moves the subtitle position; media control ignores the answer.
    virtual ZVErr seek(int64_t /*positionMs*/) { return ZVErr(); }
    // Stops the download thread.
    virtual void abortThread() {}
    // Drops the current track.
    virtual void releaseTrack() {}
    virtual void setTraceListener(std::shared_ptr<zoklog::PlaybackReporter> /*reporter*/) {}
    // The track to show next, in the given profile.
    virtual void selectTrack(int32_t /*profile*/, std::shared_ptr<ase::ManifestTrack> /*track*/) {}
    // Starts downloading the selected track; streamKey names it.
    virtual ZVErr startThread(std::string& /*streamKey*/, int32_t /*outputMode*/, int64_t /*startMs*/,
                              int64_t /*endMs*/) {
        return ZVErr();
    }
    // Stops showing and downloading.
    virtual void close() {}
    virtual void updatePts(int64_t /*positionMs*/) {}

private:
    std::shared_ptr<SubtitleListener> m_listener;
};

}  // namespace mediacontrol
}  // namespace quorvex

#endif
