#ifndef QUORVEX_MEDIACONTROL_SUBTITLEMANAGER_H
#define QUORVEX_MEDIACONTROL_SUBTITLEMANAGER_H

#include <cstdint>
#include <memory>

#include "ZVErr.h"

namespace quorvex {
namespace mediacontrol {

// What media control uses of the subtitle manager. Until subtitles are
// built it downloads nothing: every operation is accepted and does nothing.
class SubtitleManager {
public:
    // Receives the manager's subtitle notices.
    class SubtitleListener {
    public:
        virtual ~SubtitleListener() = default;
    };

    explicit SubtitleManager(std::shared_ptr<SubtitleListener> listener) : m_listener(std::move(listener)) {}
    virtual ~SubtitleManager() = default;

    // Moves the subtitle position; media control ignores the answer.
    virtual ZVErr seek(int64_t /*positionMs*/) { return ZVErr(); }
    // Stops the download thread.
    virtual void abortThread() {}
    // Drops the current track.
    virtual void releaseTrack() {}

private:
    std::shared_ptr<SubtitleListener> m_listener;
};

}  // namespace mediacontrol
}  // namespace quorvex

#endif
