#ifndef QUORVEX_MEDIACONTROL_SUBTITLEMANAGER_H
#define QUORVEX_MEDIACONTROL_SUBTITLEMANAGER_H

#include <cstdint>
#include <map>
#include <memory>
#include <queue>
#include <string>
#include <vector>

#include "DfxpParser.h"
#include "Mutex.h"
#include "ZVErr.h"

namespace quorvex {
namespace ase {
class ManifestTrack;
struct ManifestServingLocation;
}  // namespace ase
namespace zoklog {
class PlaybackReporter;
}  // namespace zoklog
namespace mediacontrol {

class SubtitleManagerThread;

// Media control's timed-text component. For the selected subtitle track it
// ranks the download URLs by their serving location, downloads the best
// remaining one on a thread of its own and, once the document is parsed,
// tells its listener which entry to show or remove as the presentation time
// moves. A failed download is reported to the listener, which decides
// whether the next URL is tried (startThread again).
//
// The operations are virtual only so that media control's tests can put a
// recording manager in its place.
class SubtitleManager {
public:
    // Receives the manager's events; held weakly.
    class SubtitleListener {
    public:
        virtual ~SubtitleListener() = default;
        // Output mode 1: the whole document, on the download thread.
        virtual void subtitleData(const std::string& text) = 0;
        // The entry stays valid during the call.
        virtual void showSubtitle(const xml::DfxpParser::Subtitle* entry) = 0;
        virtual void removeSubtitle(const xml::DfxpParser::Subtitle* entry) = 0;
        // A finished download failed; called with the manager's mutex held,
        // and the listener may call startThread from here.
        virtual void error(const ZVErr& result) = 0;
    };

    // One download URL of the selected track.
    struct RankedUrl {
        uint32_t rank = 0xFFFF;  // of the URL's serving location; 0xFFFF: not in the manifest
        int32_t cdnId = 0;
        std::string url;
        std::string downloadableId;
        std::map<std::string, std::string> hashes;
    };
    // The top is the smallest rank.
    struct RankOrder {
        bool operator()(const RankedUrl& a, const RankedUrl& b) const { return a.rank > b.rank; }
    };
    typedef std::priority_queue<RankedUrl, std::vector<RankedUrl>, RankOrder> RankedUrls;

    explicit SubtitleManager(const std::shared_ptr<SubtitleListener>& listener);
    // Stops and joins a running download.
    virtual ~SubtitleManager();
    SubtitleManager(const SubtitleManager&) = delete;
    SubtitleManager& operator=(const SubtitleManager&) = delete;

    // The listener that receives the events from now on (held weakly).
    void setListener(const std::shared_ptr<SubtitleListener>& listener);
    std::shared_ptr<SubtitleListener> listener() const;

    virtual void setTraceListener(std::shared_ptr<zoklog::PlaybackReporter> reporter);
    // Profile 0 takes only content profile 0xC001, 1 only 0xC002, any
    // other every stream.
    virtual void selectTrack(int32_t profile, std::shared_ptr<ase::ManifestTrack> track,
                             const std::vector<std::shared_ptr<ase::ManifestServingLocation>>& locations);
    virtual ZVErr startThread(std::string& downloadableId, int32_t outputMode, int64_t rangeStart,
                              int64_t rangeEnd);
    virtual ZVErr updatePts(int64_t pts);
    virtual ZVErr seek(int64_t pts);
    virtual ZVErr close();
    // May come from any thread; never waits for the manager's mutex.
    virtual void abortThread();
    virtual void releaseTrack();

private:
    void removeCurrentSubtitle();
    ZVErr checkThreadResult();
    void stopThread(const std::shared_ptr<SubtitleManagerThread>& thread);
    std::shared_ptr<SubtitleManagerThread> currentThread() const;
    void replaceThread(std::shared_ptr<SubtitleManagerThread> thread);

    mutable base::Mutex m_mutex{MutexRank_SubtitleManager, "SubtitleManager"};
    std::weak_ptr<SubtitleListener> m_listener;
    // Written under m_mutex with atomic stores; abortThread loads it without
    // the mutex.
    std::shared_ptr<SubtitleManagerThread> m_thread;
    std::shared_ptr<xml::DfxpParser::Subtitle> m_currentSubtitle;
    bool m_subtitleShown = false;
    std::shared_ptr<RankedUrls> m_rankedUrls;
    std::shared_ptr<zoklog::PlaybackReporter> m_traceListener;
};

}  // namespace mediacontrol
}  // namespace quorvex

#endif
