#ifndef QUORVEX_ASE_STREAMINGMANAGER_H
#define QUORVEX_ASE_STREAMINGMANAGER_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "BitrateRange.h"
#include "HttpHeaderMap.h"
#include "IAseConfigParameter.h"
#include "IMediaBufferPool.h"
#include "IMediaConsumer.h"
#include "IMediaSink.h"
#include "IPersistentStore.h"
#include "IStreamingHeuristic.h"
#include "IStreamingReporter.h"
#include "ITransportReporter.h"
#include "Manifest.h"
#include "MicroTime.h"
#include "Mutex.h"
#include "TimeValue.h"

namespace quorvex {
namespace ase {

class HttpRequestManager;
class MediaPresentation;

// The streaming engine's entry object for one playback. The player creates
// it once the first manifest is known and drives the whole engine through
// it: manifests, extra request headers, buffer levels, the selected tracks,
// then open, start, switch, stop and close. It owns the presentation (for
// the whole playback) and the download thread (from open or start until
// stop), turns the selected track indexes into the download thread's add,
// remove and pause commands, and reports every failed step to the player.
//
// Threads: the player calls it under its own locks; only setCurrentManifest
// comes from the download thread, so the manifests are kept under a lock.
class StreamingManager : public std::enable_shared_from_this<StreamingManager> {
public:
    // What the manager asks of its presentation. MediaPresentation serves it
    // through PresentationOf below; tests may stand in their own.
    class Presentation {
    public:
        virtual ~Presentation() = default;
        virtual int32_t open(const std::vector<uint32_t>& trackIndexes, bool manifestSwitching) = 0;
        virtual int32_t start(const TimeValue& position) = 0;
        virtual int32_t startPresentation() = 0;
        virtual int32_t stop() = 0;
        virtual int32_t close() = 0;
        virtual int32_t switchTracks(const std::vector<uint32_t>& trackIndexes) = 0;
        // A track switch begins: requests wait for it.
        virtual void holdRequests() = 0;
        virtual void setTrackIndexes(int32_t videoIndex, int32_t audioIndex) = 0;
        virtual int32_t addManifest(const std::shared_ptr<Manifest>& manifest) = 0;
        virtual void setBitrateRanges(const std::vector<std::shared_ptr<BitrateRange>>& ranges) = 0;
        virtual void setBufferLevels(bool pause, uint32_t level, uint32_t resumeLevel) = 0;
        virtual uint32_t getTargetBufferLevel() = 0;
        // From another thread while open runs: open gives up what waits
        // on the network. By default nothing is waited for.
        virtual void abortOpen() {}
        // Open waits on the network until this point of the monotonic
        // clock at the latest. Set before open.
        virtual void setOpenDeadline(const net::MicroTime&) {}
        // The presentation as the download thread drives it.
        virtual std::shared_ptr<IMediaConsumer> consumer() = 0;
    };

    // Everything create passes on to the presentation.
    struct Services {
        std::shared_ptr<IAseConfigParameter> config;
        std::shared_ptr<IStreamingHeuristic> heuristic;
        std::shared_ptr<IMediaSink> sink;
        std::shared_ptr<IMediaBufferPool> bufferPool;
        std::shared_ptr<IStreamingReporter> streamingReporter;
        std::shared_ptr<ITransportReporter> transportReporter;
        std::shared_ptr<IPersistentStore> persistentStore;
    };

    // Builds the presentation of a new manager; 0 or its code.
    using PresentationFactory = std::function<int32_t(
        const std::shared_ptr<StreamingManager>& owner, const std::shared_ptr<Manifest>& firstManifest,
        const Services& services, bool manifestSwitching, std::shared_ptr<Presentation>& out)>;

    // The manager and its presentation (a MediaPresentation unless a
    // factory is given); always 0. The first manifest is final unless
    // manifestSwitching says a later one is to take over.
    template <class P = MediaPresentation>
    static int32_t create(const std::shared_ptr<Manifest>& firstManifest,
                          const std::shared_ptr<IAseConfigParameter>& config,
                          const std::shared_ptr<IStreamingHeuristic>& heuristic,
                          const std::shared_ptr<IMediaSink>& sink,
                          const std::shared_ptr<IMediaBufferPool>& bufferPool,
                          const std::shared_ptr<IStreamingReporter>& streamingReporter,
                          const std::shared_ptr<ITransportReporter>& transportReporter,
                          const std::shared_ptr<IPersistentStore>& persistentStore, bool manifestSwitching,
                          std::shared_ptr<StreamingManager>& out);
    static int32_t create(const std::shared_ptr<Manifest>& firstManifest, const Services& services,
                          bool manifestSwitching, const PresentationFactory& factory,
                          std::shared_ptr<StreamingManager>& out);
    // Closes first.
    ~StreamingManager();

    // The presentation's result.
    int32_t addManifest(const std::shared_ptr<Manifest>& manifest);
    // Headers go out case-insensitively unique: of two spellings of one name
    // the first added stays, with the last value.
    void addRequestHeader(const std::string& name, const std::string& value);
    void setBitrateRanges(const std::vector<std::shared_ptr<BitrateRange>>& ranges);
    void setBufferLevels(bool pause, uint32_t level, uint32_t resumeLevel);
    // The presentation's buffering target (ms); 0 once closed.
    uint32_t bufferLevel();
    // Opens the presentation and the download thread and adds the first
    // selected video track; other tracks wait for start. What open waits
    // for on the network (the pipelining probe) ends by the deadline on the
    // monotonic clock, or at once once abortOpen is called, from any
    // thread, while open runs (never together with close).
    int32_t open(const std::vector<uint32_t>& trackIndexes,
                 const net::MicroTime& deadline = net::MicroTime::INFINITE);
    void abortOpen();
    int32_t switchTracks(const std::vector<uint32_t>& trackIndexes);
    int32_t start(const TimeValue& position);
    // -5 unless buffering is complete; -5 once closed.
    int32_t startPresentation();
    // Resumes the video downloader paused by a track switch: at once on the
    // download thread (-3 without a downloader), posted from others (0); -5
    // without a download thread.
    int32_t notifyTrackDownloader();
    void stop();
    void close();
    // From the presentation on the download thread: the manifest of that
    // index is now the one the track indexes refer to.
    void setCurrentManifest(uint32_t manifestIndex);

    // Inspection.
    std::shared_ptr<Manifest> currentManifest();
    size_t manifestCount();
    net::HttpHeaderMap headerMap() const;
    const std::shared_ptr<HttpRequestManager>& requestManager() const { return m_requestManager; }
    const std::vector<std::pair<uint32_t, std::shared_ptr<Manifest>>>& activeTracks() const {
        return m_activeTracks;
    }
    uint32_t videoTrackIndex() const { return m_videoTrackIndex.load(); }
    uint32_t state() const { return m_state; }
    bool manifestSwitching() const { return m_manifestSwitching; }
    bool hasPresentation() const { return m_presentation != nullptr; }

    // The presentation of type P (MediaPresentation's interface) for a
    // manager; P is complete only where this is instantiated.
    template <class P>
    class PresentationOf;

    enum State : uint32_t { STARTED = 0, STOPPING = 1, STOPPED = 2 };

private:
    StreamingManager(const std::shared_ptr<Manifest>& firstManifest, const Services& services,
                     bool manifestSwitching);

    int32_t createRequestManager();
    int32_t syncTracks();
    int32_t switchOtherTracks();
    // Reports a step's code to the player (0 and -5 are not reported; -201
    // as itself, every other code as -18) and returns it unchanged.
    int32_t report(int32_t code);
    std::shared_ptr<ManifestTrack> trackOf(const std::shared_ptr<Manifest>& manifest, uint32_t index) const;
    static bool equivalent(const ManifestTrack& a, const ManifestTrack& b);
    bool isSelected(uint32_t index) const;

    std::shared_ptr<Presentation> m_presentation;
    std::shared_ptr<HttpRequestManager> m_requestManager;
    mutable base::Mutex m_manifestMutex;
    std::vector<std::shared_ptr<Manifest>> m_manifests;  // m_manifestMutex
    std::shared_ptr<Manifest> m_currentManifest;         // m_manifestMutex
    Services m_services;
    std::vector<uint32_t> m_selectedTracks;
    std::vector<std::pair<uint32_t, std::shared_ptr<Manifest>>> m_activeTracks;
    // Read by notifyTrackDownloader on the download thread.
    std::atomic<uint32_t> m_videoTrackIndex{0};
    uint32_t m_state = STOPPED;
    bool m_manifestSwitching;
    bool m_manifestSwitched = false;
    std::vector<std::string> m_headerNames;
    std::vector<std::string> m_headerValues;
};

// Serves the manager's needs from a presentation class with
// MediaPresentation's create, operations and Owner.
template <class P>
class StreamingManager::PresentationOf : public StreamingManager::Presentation {
public:
    static int32_t create(const std::shared_ptr<StreamingManager>& owner,
                          const std::shared_ptr<Manifest>& firstManifest, const Services& s,
                          bool manifestSwitching, std::shared_ptr<Presentation>& out) {
        auto adapter = std::make_shared<PresentationOf>();
        adapter->m_link = std::make_shared<OwnerLink>();
        adapter->m_link->manager = owner;
        const int32_t r =
            P::create(adapter->m_link, firstManifest, s.sink, s.bufferPool, s.heuristic, s.config,
                      s.streamingReporter, manifestSwitching, s.persistentStore, adapter->m_p);
        if (adapter->m_p) out = adapter;
        return r;
    }
    int32_t open(const std::vector<uint32_t>& t, bool switching) override { return m_p->open(t, switching); }
    int32_t start(const TimeValue& position) override { return m_p->start(position); }
    int32_t startPresentation() override { return m_p->startPresentation(); }
    int32_t stop() override { return m_p->stop(); }
    int32_t close() override { return m_p->close(); }
    int32_t switchTracks(const std::vector<uint32_t>& t) override { return m_p->switchTracks(t); }
    void holdRequests() override { m_p->holdRequests(); }
    void setTrackIndexes(int32_t video, int32_t audio) override { m_p->setTrackIndexes(video, audio); }
    int32_t addManifest(const std::shared_ptr<Manifest>& m) override { return m_p->addManifest(m); }
    void setBitrateRanges(const std::vector<std::shared_ptr<BitrateRange>>& r) override {
        m_p->setBitrateRanges(r);
    }
    void setBufferLevels(bool pause, uint32_t level, uint32_t resume) override {
        m_p->setBufferLevels(pause, level, resume);
    }
    uint32_t getTargetBufferLevel() override { return m_p->getTargetBufferLevel(); }
    void abortOpen() override { m_p->abortOpen(); }
    void setOpenDeadline(const net::MicroTime& deadline) override { m_p->setOpenDeadline(deadline); }
    std::shared_ptr<IMediaConsumer> consumer() override { return m_p; }
    const std::shared_ptr<P>& presentation() const { return m_p; }

private:
    // The presentation holds its owner weakly; this link lives with it.
    struct OwnerLink : P::Owner {
        std::weak_ptr<StreamingManager> manager;
        void setCurrentManifest(uint32_t manifestIndex) override {
            if (const auto m = manager.lock()) m->setCurrentManifest(manifestIndex);
        }
    };
    std::shared_ptr<OwnerLink> m_link;
    std::shared_ptr<P> m_p;
};

template <class P>
int32_t StreamingManager::create(const std::shared_ptr<Manifest>& firstManifest,
                                 const std::shared_ptr<IAseConfigParameter>& config,
                                 const std::shared_ptr<IStreamingHeuristic>& heuristic,
                                 const std::shared_ptr<IMediaSink>& sink,
                                 const std::shared_ptr<IMediaBufferPool>& bufferPool,
                                 const std::shared_ptr<IStreamingReporter>& streamingReporter,
                                 const std::shared_ptr<ITransportReporter>& transportReporter,
                                 const std::shared_ptr<IPersistentStore>& persistentStore,
                                 bool manifestSwitching, std::shared_ptr<StreamingManager>& out) {
    const Services services{config,         heuristic, sink, bufferPool, streamingReporter, transportReporter,
                            persistentStore};
    return create(firstManifest, services, manifestSwitching, &PresentationOf<P>::create, out);
}

}  // namespace ase
}  // namespace quorvex

#endif
