#ifndef QUORVEX_ASE_HTTPREQUESTMANAGER_H
#define QUORVEX_ASE_HTTPREQUESTMANAGER_H

#include <atomic>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "AsyncHttpTraceRoutePlugin.h"
#include "BaseTrackDownloader2.h"
#include "BwEntry.h"
#include "ConditionVariable.h"
#include "ConnectionSettings.h"
#include "HttpHeaderMap.h"
#include "IAseConfigParameter.h"
#include "IAsyncHttpClient.h"
#include "IConnectionConfiguration.h"
#include "IDnsTraceListener.h"
#include "IHttpRequestManager.h"
#include "ILocationSelector.h"
#include "IMediaConsumer.h"
#include "IStreamingLocationSet.h"
#include "ITransportReporter.h"
#include "MicroTime.h"
#include "Mutex.h"
#include "Thread.h"
#include "UrlRequestTask.h"

namespace quorvex {
namespace ase {

// The streaming engine's download thread. It owns the HTTP client and one
// track downloader per added track, and loops: wait for socket events, a
// wake-up or the earliest deadline, let the downloaders react, then bind
// tracks to locations and sleep 30 ms (the TV's CPU budget caps the passes
// near 33 a second). While the presentation buffers, the start of playback
// waits on one request after another: the passes then run back to back, a
// budget of them per sleep period. Every downloader, connection and
// presentation request lives on this thread; other threads reach it only
// through the four synchronous commands and the posted resume and ask.
class HttpRequestManager : public base::Thread,
                           public net::IRouteListener,
                           public net::IDnsTraceListener,
                           public IHttpRequestManager,
                           public std::enable_shared_from_this<HttpRequestManager> {
public:
    enum CommandKind : uint32_t { ADD = 0, REMOVE = 1, PAUSE = 2, RESUME = 3 };

    // A command not answered within this time fails with -13 and is withdrawn.
    static constexpr int64_t kCommandTimeoutMs = 3000;
    // The pause after every pass that ran no command.
    static constexpr uint32_t kPassSleepUs = 30000;
    // While buffering: how many passes may follow each other without the
    // pause within one pause's time; a connection that keeps reporting
    // events costs at most this many passes per 30 ms.
    static constexpr uint32_t kBufferingPassBudget = 16;
    // How often full buffers are asked again whether downloads may resume.
    static constexpr int64_t kPauseRecheckMs = 100;

    // One track as the request manager knows it: its queued tasks and the
    // location set its current stream is bound to.
    struct TrackRecord {
        int32_t mediaType = 0;
        // Tasks handed out and neither finished nor returned; never below 0.
        uint32_t outstanding = 0;
        std::string streamKey;
        std::shared_ptr<IStreamingLocationSet> locationSet;
        std::deque<std::shared_ptr<UrlRequestTask>> queue;
    };

    // 0, or -2 when no object resulted.
    static int create(const std::shared_ptr<IMediaConsumer>& presentation,
                      const std::shared_ptr<ILocationSelector>& locationSelector,
                      const std::shared_ptr<IAseConfigParameter>& config,
                      const std::shared_ptr<ITransportReporter>& transportReporter,
                      const std::shared_ptr<IConnectionConfiguration>& connectionConfiguration,
                      std::shared_ptr<HttpRequestManager>& out);
    HttpRequestManager(const std::shared_ptr<IMediaConsumer>& presentation,
                       const std::shared_ptr<ILocationSelector>& locationSelector,
                       const std::shared_ptr<IAseConfigParameter>& config,
                       const std::shared_ptr<ITransportReporter>& transportReporter,
                       const std::shared_ptr<IConnectionConfiguration>& connectionConfiguration);
    // stop must have run before.
    ~HttpRequestManager() override;

    // Before start only: the extra headers of every media request.
    void setRequestHeaders(const net::HttpHeaderMap& headers) { m_requestHeaders = headers; }
    // Creates the HTTP client and starts the thread; 0 or the client's code.
    int start();
    // Ends the thread, then stops every downloader on the caller's thread; 0.
    int stop();

    // Synchronous commands: the download thread's result; -13 when it did
    // not answer in time (the command is then withdrawn and never runs),
    // -1 for another failure of the wait, -50 when the wake-up was lost.
    int addTrack(int32_t mediaType, uint32_t trackIndex);
    int removeTrack(uint32_t trackIndex);
    int pauseTrack(uint32_t trackIndex);
    int resumeTrack(uint32_t trackIndex);
    // The player's answer to a finished track switch: on the download thread
    // the resume runs at once (0, or -3 without a downloader); from any other
    // thread it is posted to the loop's next pass and 0 is returned.
    int notifyTrackDownloader(uint32_t trackIndex);
    // Any thread: the presentation has new requests to hand out (it was
    // started); every downloader asks for its next one in the loop's next
    // pass instead of at its poll interval.
    void askDownloadersNow();
    // Any thread: how many passes have ended in the pause so far (the
    // thread's CPU budget at work, counted rather than timed).
    uint32_t passPauses() const { return m_passPauses.load(); }

    // For the track downloaders, on the download thread.
    int getUrlRequest(uint32_t trackId, std::shared_ptr<UrlRequestTask>& task) override;
    void returnUrlRequest(const std::shared_ptr<UrlRequestTask>& task) override;
    void urlRequestDone(const std::shared_ptr<UrlRequestTask>& task) override;
    bool mayDownload(int32_t mediaType) override;
    void pipeliningFailed(uint32_t trackId) override;
    void addBandwidthSample(uint32_t trackId, uint32_t bytes, const net::MicroTime& time) override;
    void flushBandwidthSamples() override;
    void addActiveTransfer(uint32_t trackId, int32_t mediaType) override;
    void removeActiveTransfer(uint32_t trackId, int32_t mediaType) override;

    // The HTTP client's listeners, on the download thread.
    void routeTraced(const std::string& destination, const std::vector<net::PacketTrace>& hops) override;
    void lookupSucceeded(int reserved, const net::DnsManager::Config& config, const net::MicroTime& duration,
                         const std::vector<std::string>& names,
                         const std::vector<std::pair<std::string, int>>& addresses) override;
    void lookupFailed(int reserved, const net::DnsManager::Config& config, const net::MicroTime& duration,
                      const net::DnsManager::Host& host, int status) override;

    // The tunables as read at construction.
    bool multiCdnDownloader() const { return m_multiCdnDownloader; }
    uint32_t bwSampleWindow() const { return m_bwSampleWindow; }
    bool traceRouteEnabled() const { return m_traceRouteEnabled; }
    const std::vector<std::string>& pipeliningBlacklist() const { return m_pipeliningBlacklist; }
    // "blackListCdnsForPipelining" read: the text's first word split at ':'.
    static std::vector<std::string> parseBlacklist(const std::string& text);

protected:
    void Run() override;

    // A command's body and the per-pass location step, as the loop runs
    // them on the download thread; a test runs them on its own thread while
    // no loop runs.
    int runCommand(uint32_t kind, uint32_t trackIndex, int32_t mediaType);
    void locationStep(const net::MicroTime& now);
    const TrackRecord* record(uint32_t trackIndex) const;
    std::shared_ptr<BaseTrackDownloader2> downloader(uint32_t trackIndex) const;

private:
    struct CommandSlot {
        uint32_t kind = ADD;
        uint32_t trackIndex = 0;
        int32_t mediaType = 0;
        // The command's number; the thread runs a command only while it is
        // pending, so a withdrawn one never runs.
        uint64_t sequence = 0;
        bool pending = false;
        uint64_t answered = 0;
        int32_t result = 0;
    };

    int command(uint32_t kind, uint32_t trackIndex, int32_t mediaType);
    void executeCommands();

    int addDownloader(int32_t mediaType, uint32_t trackIndex);
    // Moves the tasks drawn before the track was added into its queue.
    void claimWaitingTasks(uint32_t trackIndex);
    int removeDownloader(uint32_t trackIndex);
    int pauseDownloader(uint32_t trackIndex);
    int resumeDownloader(uint32_t trackIndex);
    const ConnectionSettings& settingsOf(int32_t mediaType) const;
    std::shared_ptr<BaseTrackDownloader2> makeSingleConnection(uint32_t trackIndex, int32_t mediaType);
    // Stops and replaces the downloader of the track by one over a single
    // connection, keeping its pause.
    void fallBackToSingleConnection(uint32_t trackIndex, const net::MicroTime& now);
    void stopAllDownloaders();
    void clearBinding(uint32_t trackIndex);
    void computeDeadline(const net::MicroTime& now);
    // Moves each downloader's next request check to now.
    void askDownloaders(const net::MicroTime& now);
    // The end of a pass that ran no command: the 30 ms sleep, skipped while
    // the presentation buffers and the pass budget lasts.
    void endPass(const net::MicroTime& now);
    void dispatchEvents(const net::MicroTime& now);
    // Runs the connection configuration's re-evaluation when due and hands
    // changed settings to the downloaders of that media type.
    void runConnectionTimer(const net::MicroTime& now);
    void flushIfTransfersEnded();
    int32_t takeTask(uint32_t trackIndex, std::shared_ptr<UrlRequestTask>& task);
    bool onDownloadThread() const;

    std::shared_ptr<IMediaConsumer> m_presentation;
    std::shared_ptr<ILocationSelector> m_locationSelector;
    std::shared_ptr<IAseConfigParameter> m_config;
    std::shared_ptr<ITransportReporter> m_transportReporter;
    std::shared_ptr<IConnectionConfiguration> m_connectionConfiguration;
    std::shared_ptr<net::IAsyncHttpClient> m_asyncClient;
    net::HttpHeaderMap m_requestHeaders;
    std::atomic<bool> m_running{false};
    net::MicroTime m_selectTimeout = net::MicroTime::INFINITE;
    net::MicroTime m_nextWake = net::MicroTime::INFINITE;
    std::vector<std::shared_ptr<net::IAsyncHttpConnection>> m_readyConnections;
    std::map<uint32_t, std::shared_ptr<BaseTrackDownloader2>> m_downloaders;
    std::map<uint32_t, TrackRecord> m_trackRecords;
    // Tasks drawn for a track whose downloader is not added yet (the player
    // opens with video alone and adds audio at start): they wait here and
    // become the track's queue when it is added, so the track's stream,
    // which asks for nothing while a request is out, never waits for ever.
    std::map<uint32_t, std::deque<std::shared_ptr<UrlRequestTask>>> m_waitingForTrack;

    bool m_multiCdnDownloader = false;
    uint32_t m_bwSampleWindow = 10000;
    bool m_traceRouteEnabled = false;
    std::vector<std::string> m_pipeliningBlacklist;
    ConnectionSettings m_audioSettings;
    ConnectionSettings m_videoSettings;

    bool m_dataReceived = false;
    // A URL request finished in this pass.
    bool m_requestFinished = false;
    int32_t m_transfersAtPassStart = 0;
    int32_t m_activeTransfers = 0;
    BwEntry m_bandwidthSamples;

    base::Mutex m_commandMutex;
    base::Mutex m_signalMutex;
    base::ConditionVariable m_commandDone;
    CommandSlot m_slot;
    uint64_t m_nextSequence = 0;
    // Resumes posted from threads other than the download thread; under
    // m_signalMutex.
    std::vector<uint32_t> m_postedResumes;
    bool m_askPosted = false;
    // The passes run without the pause since m_budgetStart.
    net::MicroTime m_budgetStart;
    uint32_t m_budgetPasses = 0;
    std::atomic<uint32_t> m_passPauses{0};

    uint32_t m_nextMediaRequestTaskId = 0;
    uint32_t m_nextUrlRequestTaskId = 0;
    bool m_downloadPaused = false;
    net::MicroTime m_recheckTime = net::MicroTime::INFINITE;
    bool m_locationFailed = false;
    int32_t m_locationFailureCode = 0;
};

}  // namespace ase
}  // namespace quorvex

#endif
