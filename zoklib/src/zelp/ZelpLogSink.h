#ifndef QUORVEX_ZELP_ZELPLOGSINK_H
#define QUORVEX_ZELP_ZELPLOGSINK_H

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Log.h"
#include "LogSink.h"
#include "Mutex.h"
#include "PeriodicAction.h"
#include "SystemData.h"
#include "Time.h"

namespace quorvex {

class IZelpLib;

namespace config {
class StoreOwner;
}
namespace util {
class PeriodicWorker;
}

namespace zelp {

class EmptyResponse;

// The log receiver that uploads the runtime's records to the control
// server. It keeps the records at or above the level the server asks for
// (and every typed record), collects them in a batch and hands a batch to
// the periodic worker as one upload once it holds 200 records or the
// maximum bytes, once the log has been quiet for the log interval, or on a
// "flush" record of its own area. Uploads whose delivery fails go to the
// log cache and are sent again, oldest first, before the next new one.
// Records flagged critical are mirrored in the secure store ("CriticalErrors")
// and sent with every upload until one is delivered.
//
// A logging thread never waits for the network: receive only appends under
// the sink lock and hands a full batch to the worker. What the sink holds
// is bounded: while nothing can be uploaded (no level yet, no worker, or
// two uploads still pending) the oldest records are dropped past 1000
// records or the maximum bytes, and counted; the count, and that of blobs
// lost for want of a log cache, is reported by the next upload.
//
// In listener mode nothing is uploaded: listeners hear how much is pending
// and receive the blob text when the upload is forced.
//
// Always owned by a shared pointer. Any thread may call.
class ZelpLogSink : public base::LogSink,
                    public config::SystemDataListener,
                    public std::enable_shared_from_this<ZelpLogSink> {
public:
    typedef std::deque<base::Log::Message> Batch;

    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void messageReceived(uint32_t count, uint32_t bytes) = 0;
        virtual void logBlobReady(const std::string& blob) = 0;
    };

    // Records held while nothing can be uploaded; the oldest go first.
    static constexpr size_t heldRecordsBound = 1000;
    // Uploads handed to the worker and not yet done, past which a due batch
    // waits in the sink.
    static constexpr int pendingUploadsBound = 2;
    // Critical records kept at once.
    static constexpr size_t criticalRecordsBound = 100;

    // The library gives the stores, the device system and the log level;
    // the store owner builds the log caches. Loads the stored critical
    // records. Registers nothing.
    ZelpLogSink(IZelpLib* lib, config::StoreOwner* storeOwner);
    ~ZelpLogSink() override;

    void receive(const base::Log::Message& message) override;
    // Log level (first setting filters what accumulated), maximum log size
    // and log interval.
    void dataChanged(config::SystemData::Parameter parameter) override;

    // A null worker first hands whatever batch there is to the old worker,
    // whatever its size and age; with no worker nothing is scheduled.
    void setPeriodicWorker(const std::shared_ptr<util::PeriodicWorker>& worker);
    void setForwardToListeners(bool forward);
    void addListener(Listener* listener);
    void removeListener(Listener* listener);
    // Uploads, polls or (in listener mode) reports the batch; force uploads
    // whatever the batch's size and age.
    void schedule(bool force);
    // The poll action's work: schedule once the log has been quiet.
    void pollFired();

    // Records dropped for want of room, and blobs lost for want of a log
    // cache, since the last upload reported them.
    uint64_t droppedRecords() const { return m_losses->droppedRecords.load(); }
    uint64_t lostBlobs() const { return m_losses->lostBlobs.load(); }
    // Uploads handed to the worker and not yet done.
    int pendingUploads() const { return m_losses->pendingUploads.load(); }
    // Records held for the next upload, and critical records kept.
    size_t heldRecords();
    size_t criticalRecords();

    // The log-blob text of the batch, one line per record; appends the
    // secure store's "securestore" record to the batch first. Empty for an
    // empty or null batch.
    static std::string serializeBlob(const std::shared_ptr<Batch>& batch, IZelpLib* lib);
    // One double-quoted "key=value" field; quotes are doubled and line
    // breaks written as \r and \n, so a field cannot end a line.
    static std::string quoteLogField(const std::string& key, const std::string& value);
    // The stored form of critical records: Base64 of the zlib compression of
    // a JSON array (an empty list stores "null").
    static std::string encodeCriticalRecords(const std::vector<base::Log::Message>& records);
    // The records of a stored form, with the critical flag set and times of
    // whole seconds; anything that is not an array of objects gives none,
    // elements that are not objects are skipped.
    static std::vector<base::Log::Message> decodeCriticalRecords(const std::string& stored);
    static void saveCriticalRecords(const std::vector<base::Log::Message>& records, IZelpLib* lib);
    static std::vector<base::Log::Message> loadCriticalRecords(IZelpLib* lib);

    // What the sink and its uploads count together.
    struct Losses {
        std::atomic<uint64_t> droppedRecords{0};
        std::atomic<uint64_t> lostBlobs{0};
        std::atomic<int> pendingUploads{0};
    };

    // A critical record and the identity by which a delivered upload
    // removes it.
    struct CriticalRecord {
        uint64_t id;
        base::Log::Message message;
    };
    struct CriticalList {
        std::vector<CriticalRecord> records;
        uint64_t nextId = 1;
    };

    // One upload: the batch with the critical records, after the cached
    // blobs. Works without the sink.
    class SendAction : public util::PeriodicAction {
    public:
        SendAction(IZelpLib* lib, config::StoreOwner* storeOwner, std::shared_ptr<Batch> batch,
                   std::shared_ptr<CriticalList> criticalList, std::vector<CriticalRecord> criticalCopy,
                   int32_t sequenceNumber, std::shared_ptr<Losses> losses);
        ~SendAction() override;

        void execute(std::shared_ptr<Zelp> engine) override;
        // Whether the answer counts as delivered (success, or a refusal
        // with action 1, 3 or 9); then this upload's critical records go.
        bool handleResponse(const std::shared_ptr<EmptyResponse>& response);

    private:
        bool upload(const std::shared_ptr<Zelp>& engine, const std::string& blob);

        IZelpLib* const m_lib;
        config::StoreOwner* const m_storeOwner;
        const std::shared_ptr<Batch> m_batch;
        const std::shared_ptr<CriticalList> m_criticalList;
        const std::vector<CriticalRecord> m_criticalCopy;
        int32_t m_sequenceNumber;
        const std::shared_ptr<Losses> m_losses;
    };

private:
    class PollAction;

    uint64_t logIntervalSeconds();
    // With the sink lock held: whether schedule(false) would do nothing now.
    bool nothingToScheduleLocked() const;
    // With the sink lock held: room for one more record.
    void makeRoomLocked();
    void pollStep(const std::shared_ptr<util::PeriodicWorker>& worker, uint64_t seconds);

    IZelpLib* const m_lib;
    config::StoreOwner* const m_storeOwner;
    base::Mutex m_lock{MutexRank_ZelpLogSink, "ZelpLogSink"};
    std::shared_ptr<util::PeriodicWorker> m_worker;
    std::shared_ptr<Batch> m_batch;
    const std::shared_ptr<CriticalList> m_criticalList;
    uint64_t m_batchBytes = 0;
    int32_t m_nextSequenceNumber = 0;
    uint32_t m_maxRecords = 200;
    uint32_t m_maxBytes = 8000000;
    int32_t m_threshold = 0;
    base::Time m_lastRecordTime;
    // The quiet interval schedule last read; 0 until then.
    uint64_t m_logIntervalSeconds = 0;
    bool m_forward = false;
    std::set<Listener*> m_listeners;
    const std::shared_ptr<Losses> m_losses = std::make_shared<Losses>();

    base::Mutex m_pollLock{MutexRank_ZelpLogSinkPoll, "ZelpLogSinkPoll"};
    std::shared_ptr<util::PeriodicAction> m_pollAction;
    // Whether m_pollAction is set, for the logging threads' fast path.
    std::atomic<bool> m_pollPending{false};
};

}  // namespace zelp
}  // namespace quorvex

#endif
