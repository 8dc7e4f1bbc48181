#ifndef QUORVEX_ZELP_ZELPPLAYDATAPERSISTOR_H
#define QUORVEX_ZELP_ZELPPLAYDATAPERSISTOR_H

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "IPlaydataPersistor.h"
#include "IZelpHandler.h"
#include "MoviePlaydata.h"
#include "Mutex.h"
#include "Noncopyable.h"
#include "PeriodicAction.h"
#include "Time.h"

namespace quorvex {

namespace util {
class PeriodicWorker;
}

namespace zelp {

// The play-data persistor of the core library. The current record lives
// under the secure store's "PD", the queue of at most 10 records under
// "PDQ", both as "P2" text. At construction a stored current record is
// queued as finished (the playback was cut off), and a one-shot action on
// the worker starts the sender 5 s later.
//
// The sender delivers the front record (play data, preview complete or
// preview transition) on an engine of its own and removes it once the
// server answered; failures, retry and renewal answers (2, 5, 10) wait
// "PLAYDATA_RETRY_INTERVAL" seconds (600 unless set). A renewal answer
// renews the record's account and resends at once, but only once between
// two waits. A refusal ends the record's life too (it would block the
// queue) and is logged with its movie id.
//
// Locks: record (131) before sender (130) before queue (129).
class ZelpPlaydataPersistor : public IPlaydataPersistor, private base::Noncopyable {
public:
    // The monotonic clock that paces the saves of update.
    typedef base::Time (*Clock)();
    static constexpr size_t kMaxQueued = 10;
    static constexpr uint64_t kSaveIntervalMs = 900000;

    // The library is the observer's.
    ZelpPlaydataPersistor(std::shared_ptr<IZelpHandler> observer,
                          const std::shared_ptr<util::PeriodicWorker>& worker,
                          Clock clock = &base::Time::mono);
    // Stops the sender, then saves one last time.
    ~ZelpPlaydataPersistor() override;

    void beginStop() override;
    void stop() override;
    void startSession(uint32_t movieId, uint32_t sessionStart, const ScaledTime& startPosition,
                      uint32_t trackId, uint64_t xid, bool isPreview) override;
    void update(const std::string& videoId, const std::string& audioId, const std::string& timedTextId,
                const ScaledTime& played, const ScaledTime& position) override;
    void endSession(const ScaledTime& stopPosition) override;
    void endSessionWithoutPosition() override;
    void flush() override;
    void clear() override;
    void previewTransition(const std::shared_ptr<IZelpHandler>& observer,
                           const ScaledTime& position) override;
    std::shared_ptr<HeartbeatRequest> createHeartbeatRequest() override;

    // How many records wait for delivery.
    size_t queueLength();

    class Sender;

private:
    // A fresh current record of the current account.
    std::unique_ptr<MoviePlaydata> newRecord();
    bool load();
    void save();
    void queueCurrent(bool save);
    // The first deliverable record, after dropping those that are not;
    // empty for an empty queue. Under the queue lock.
    std::shared_ptr<MoviePlaydata> chooseNext();
    bool isQueued(const std::shared_ptr<MoviePlaydata>& record);
    // Takes a handled record off the queue and saves.
    void removeSent(const std::shared_ptr<MoviePlaydata>& record);

    IZelpLib* const m_lib;
    const Clock m_clock;
    base::Mutex m_recordLock{MutexRank_ZelpPlaydata, "ZelpPlaydata"};
    base::Mutex m_queueLock{MutexRank_ZelpPlaydataQueue, "ZelpPlaydataQueue"};
    // Under the record lock.
    std::unique_ptr<MoviePlaydata> m_current;
    bool m_saved = false;
    uint64_t m_lastSaveMs = 0;
    // Under the queue lock; oldest first.
    std::deque<std::shared_ptr<MoviePlaydata>> m_queue;
    std::shared_ptr<Sender> m_sender;
    std::shared_ptr<util::PeriodicAction> m_starter;
    std::weak_ptr<util::PeriodicWorker> m_worker;
};

// The observer of the sender's transactions: passes every callback on to
// the observer it wraps while the record's account is the current one;
// for another account the script bridge hears nothing, and only retries
// (2) and endpoint moves (7) are allowed, within the retry limit.
class ZelpPlaydataZelpHandler : public IZelpHandler {
public:
    explicit ZelpPlaydataZelpHandler(std::shared_ptr<IZelpHandler> wrapped);

    // Set by the sender before each transaction, on its thread.
    void setAccountKey(const std::string& account) { m_account = account; }

    void startTransaction(IZelp& engine, const std::string& transactionName) override;
    void stopTransaction(int32_t actionId, int32_t code, int32_t reasonCode, const std::string& message,
                         const std::string& language) override;
    bool handleActionId(IZelp& engine, int32_t actionId, int32_t code, int32_t reasonCode,
                        const std::string& message, const std::string& language, uint32_t retryLimit,
                        uint32_t attemptCount) override;
    void reportNetworkingError(const ZVErr& error) override;

private:
    bool isCurrentAccount() const;

    const std::shared_ptr<IZelpHandler> m_wrapped;
    std::string m_account;
};

}  // namespace zelp
}  // namespace quorvex

#endif
