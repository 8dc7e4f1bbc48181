#include "ZelpPlaydataPersistor.h"

#include <algorithm>
#include <cstdlib>
#include <locale>
#include <sstream>

#include "AuthRenewRequest.h"
#include "ConditionVariable.h"
#include "DeviceAccounts.h"
#include "HeartbeatRequest.h"
#include "IZelpLib.h"
#include "Log.h"
#include "PeriodicWorker.h"
#include "PlaydataRequest.h"
#include "PreviewRequest.h"
#include "SecureStore.h"
#include "SystemData.h"
#include "Thread.h"
#include "TraceArea.h"
#include "Zelp.h"
#include "ZelpRequest.h"
#include "ZelpResponse.h"

namespace quorvex {
namespace zelp {

namespace {

// Milliseconds to seconds, halves up, in 32-bit arithmetic.
uint32_t seconds(uint32_t ms) {
    return (ms + 500u) / 1000u;
}

uint32_t wallSeconds() {
    return static_cast<uint32_t>(config::SystemData::currentTime());
}

// A position as a record keeps it: milliseconds, saturated below the value
// that marks a playback without one.
uint32_t recordedPosition(const ScaledTime& position) {
    return std::min(position.milliseconds<uint32_t>(), MoviePlaydata::kNoPosition - 1);
}

const uint64_t kDefaultRetryMs = 600000;
const uint64_t kStopGraceMs = 5000;
const uint64_t kFlushWaitMs = 1000;

// The retry interval that the environment sets, in milliseconds; 0 when it
// sets none (or a negative one).
uint64_t retryIntervalFromEnvironment() {
    const char* const text = getenv("PLAYDATA_RETRY_INTERVAL");
    if (!text) return 0;
    const long value = strtol(text, nullptr, 10);
    base::Log::info(TRACE_PLAYDATA, "setting playdata interval to %d seconds", static_cast<int>(value));
    return value > 0 ? static_cast<uint64_t>(value) * 1000 : 0;
}

// The session of a record as the messages carry it.
std::shared_ptr<SessionPlaydataGroup> sessionOf(const MoviePlaydata& record) {
    const std::string& prefix = zelpNamespacePrefix();
    if (record.lastPtsMs == MoviePlaydata::kNoPosition)
        return std::make_shared<SessionPlaydataGroup>(prefix, record.movieId, record.sessionStart,
                                                      record.sessionEnd);
    auto session = std::make_shared<SessionPlaydataGroup>(
        prefix, record.movieId, record.sessionStart, seconds(record.firstPtsMs), record.firstPtsTime,
        seconds(record.lastPtsMs), record.sessionEnd, seconds(record.playTimeMs));
    for (const DownloadablePlaydata& d : record.downloadables)
        session->getPlaybackTime()->addStreamPlayTime(d.streamType, d.downloadableId, seconds(d.playTimeMs));
    return session;
}

}  // namespace

// The thread that delivers the queued records, one at a time.
class ZelpPlaydataPersistor::Sender : public base::Thread {
public:
    Sender(ZelpPlaydataPersistor& persistor, std::shared_ptr<IZelpHandler> observer)
        : Thread(&base::THREAD_ZELP_PLAYDATA_SENDER, std::string()),
          m_persistor(persistor),
          m_defaultHandler(std::make_shared<ZelpPlaydataZelpHandler>(std::move(observer))),
          m_retryMs(retryIntervalFromEnvironment()) {}
    ~Sender() override { stopAndJoin(); }

    // Starts the thread unless it ever started or a stop began.
    void startOnce() {
        base::ScopedMutex lock(m_lock);
        if (!m_stop && GetState() == Created) Start();
    }
    void wake() {
        base::ScopedMutex lock(m_lock);
        m_work.broadcast();
    }
    void beginStop() {
        base::ScopedMutex lock(m_lock);
        beginStopLocked();
    }
    void setOverride(std::shared_ptr<IZelpHandler> observer) {
        base::ScopedMutex lock(m_lock);
        m_override = std::move(observer);
    }
    // Wakes the thread and waits up to 1000 ms for it to report progress.
    void awaitProgress() {
        base::ScopedMutex lock(m_lock);
        if (m_stop) return;
        m_work.broadcast();
        m_flushWaiting = true;
        m_drain.wait(&m_lock, base::Time(kFlushWaitMs));
        m_flushWaiting = false;
    }
    void reportProgress() {
        base::ScopedMutex lock(m_lock);
        if (m_flushWaiting) m_drain.broadcast();
    }
    // The engine of a send serves that send alone: closing it ends the
    // send whenever the close lands, also before its transaction begins.
    void abortTransaction() {
        base::ScopedMutex lock(m_lock);
        if (m_engine) m_engine->close();
        if (m_flushWaiting) m_drain.broadcast();
    }
    // A transaction in flight has 5000 ms from its start to end; then it
    // is aborted. Joins the thread.
    void stopAndJoin() {
        {
            base::ScopedMutex lock(m_lock);
            beginStopLocked();
            while (m_inTransaction) {
                const uint64_t elapsed = base::Time::monoMS() - m_transactionStartMs;
                if (elapsed >= kStopGraceMs ||
                    m_transactionDone.wait(&m_lock, base::Time(kStopGraceMs - elapsed))
                        .contains(ZVErr_TimedOut)) {
                    if (m_inTransaction && m_engine) m_engine->close();
                    break;
                }
            }
        }
        Wait(base::Time(0));
    }

    void Run() override {
        for (;;) {
            std::shared_ptr<MoviePlaydata> record;
            {
                base::ScopedMutex lock(m_lock);
                for (;;) {
                    if (m_stop) return;
                    record = m_persistor.chooseNext();
                    if (record) break;
                    if (m_flushWaiting) m_drain.broadcast();
                    m_work.wait(&m_lock, base::Time(0));
                }
            }
            if (!send(record)) return;
        }
    }

private:
    void beginStopLocked() {
        m_stop = true;
        m_work.broadcast();
        if (m_flushWaiting) m_drain.broadcast();
    }

    // Delivers one record: true once done with it, false when stopped.
    bool send(const std::shared_ptr<MoviePlaydata>& record) {
        IZelpLib* const lib = m_persistor.m_lib;
        const std::shared_ptr<config::SystemData> data = lib ? lib->getSystemData() : nullptr;
        // Since the last wait a renewal answer was followed by a resend.
        bool resentAfterRenewal = false;
        for (;;) {
            if (!data || !data->hasCTicket(record->accountKey)) {
                base::Log::warn(TRACE_PLAYDATA, "discard playdata %d since acct %s not registered",
                                static_cast<int>(record->movieId), record->accountKey.c_str());
                m_persistor.removeSent(record);
                return true;
            }
            std::shared_ptr<ZelpPlaydataZelpHandler> handler;
            std::shared_ptr<Zelp> engine;
            {
                base::ScopedMutex lock(m_lock);
                if (m_stop) return false;
                handler =
                    m_override ? std::make_shared<ZelpPlaydataZelpHandler>(m_override) : m_defaultHandler;
                m_override.reset();
                engine = std::make_shared<Zelp>(handler, 0);
                m_engine = engine;
                m_inTransaction = true;
                m_transactionStartMs = base::Time::monoMS();
            }
            handler->setAccountKey(record->accountKey);
            std::shared_ptr<EmptyResponse> response;
            // Each transaction has its retries, the renewal below too.
            engine->setAttemptCount(0);
            const ZVErr result = runTransaction(*record, *engine, response);
            {
                base::ScopedMutex lock(m_lock);
                m_inTransaction = false;
                m_transactionDone.broadcast();
            }
            if (!response) {
                base::Log::warn(TRACE_PLAYDATA, "sendPlaydata got NULL response: error %s",
                                result.toString().c_str());
            } else {
                const std::shared_ptr<ZelpServerErrorEntity> serverError = response->getServerError();
                const int actionId = response->resultSucceeded() ? 0
                                     : serverError ? static_cast<int>(serverError->actionId.getValue())
                                                   : 1;
                if (!response->isValid())
                    base::Log::info(TRACE_PLAYDATA, "Parse failure in playdata response, try again");
                const bool retry = !response->getTransportError().ok() || !response->isValid() ||
                                   actionId == 2 || actionId == 5 || actionId == 10;
                if (!retry) {
                    finish(*record, response->resultSucceeded(), actionId);
                    m_persistor.removeSent(record);
                    return true;
                }
                if (actionId == 5 && renew(*engine, record->accountKey) && !resentAfterRenewal) {
                    resentAfterRenewal = true;
                    continue;
                }
            }
            if (!waitRetry()) return false;
            resentAfterRenewal = false;
            // A record that was dropped meanwhile (cleared, or pushed out
            // of a full queue) is not sent again.
            if (!m_persistor.isQueued(record)) return true;
        }
    }

    ZVErr runTransaction(const MoviePlaydata& record, Zelp& engine,
                         std::shared_ptr<EmptyResponse>& response) {
        IZelpLib* const lib = m_persistor.m_lib;
        const std::shared_ptr<SessionPlaydataGroup> session = sessionOf(record);
        const bool ticket = !record.reservedBytes1.empty();
        if (record.isPreview) {
            PreviewCompleteRequest request = ticket
                                                 ? PreviewCompleteRequest(lib, session, record.reservedBytes1)
                                                 : PreviewCompleteRequest(lib, session, record.trackId);
            return PreviewCompleteRequest::execute(request, response, engine);
        }
        if (record.isPreviewTransition) {
            PreviewTransitionRequest request =
                ticket ? PreviewTransitionRequest(lib, record.accountKey, session, record.reservedBytes1)
                       : PreviewTransitionRequest(lib, record.accountKey, session, {}, std::string(),
                                                  record.trackId, record.xid, nullptr);
            return PreviewTransitionRequest::execute(request, response, engine);
        }
        PlaydataRequest request =
            ticket ? PlaydataRequest(lib, record.accountKey, session, record.reservedBytes1)
                   : PlaydataRequest(lib, record.accountKey, session, record.trackId, record.xid);
        return PlaydataRequest::execute(request, response, engine);
    }

    static void finish(const MoviePlaydata& record, bool succeeded, int actionId) {
        if (!succeeded) {
            base::Log::warn(TRACE_PLAYDATA, "playdata %u refused by the server (action %d), not sent again",
                            record.movieId, actionId);
            return;
        }
        base::Log::info(TRACE_PLAYDATA,
                        record.isPreviewTransition ? "previewTransition: id %d playtime %d stopPosition %d"
                                                   : "playdata: id %d playtime %d stopPosition %d",
                        static_cast<int>(record.movieId), static_cast<int>(seconds(record.playTimeMs)),
                        static_cast<int>(seconds(record.lastPtsMs)));
    }

    static bool renew(Zelp& engine, const std::string& account) {
        engine.setAttemptCount(0);
        std::shared_ptr<AuthRenewResponse> response;
        return AuthRenewRequest::renew(response, engine, account).ok();
    }

    // False when a stop ended the wait.
    bool waitRetry() {
        base::ScopedMutex lock(m_lock);
        if (m_stop) return false;
        m_work.wait(&m_lock, base::Time(m_retryMs >= 1000 ? m_retryMs : kDefaultRetryMs));
        return !m_stop;
    }

    ZelpPlaydataPersistor& m_persistor;
    const std::shared_ptr<ZelpPlaydataZelpHandler> m_defaultHandler;
    const uint64_t m_retryMs;
    base::Mutex m_lock{MutexRank_ZelpPlaydataSender, "ZelpPlaydataSender"};
    // Under m_lock.
    std::shared_ptr<IZelpHandler> m_override;
    std::shared_ptr<Zelp> m_engine;
    bool m_stop = false;
    bool m_flushWaiting = false;
    bool m_inTransaction = false;
    uint64_t m_transactionStartMs = 0;
    base::ConditionVariable m_work;
    base::ConditionVariable m_drain;
    base::ConditionVariable m_transactionDone;
};

namespace {

// Starts the sender a while after start-up, when no playback did before.
class PlaydataStarter : public util::PeriodicAction {
public:
    explicit PlaydataStarter(std::weak_ptr<ZelpPlaydataPersistor::Sender> sender)
        : PeriodicAction("PlaydataStarter", 5, false), m_sender(std::move(sender)) {}

    void execute(std::shared_ptr<Zelp>) override {
        if (const std::shared_ptr<ZelpPlaydataPersistor::Sender> sender = m_sender.lock())
            sender->startOnce();
    }

private:
    const std::weak_ptr<ZelpPlaydataPersistor::Sender> m_sender;
};

}  // namespace

ZelpPlaydataPersistor::ZelpPlaydataPersistor(std::shared_ptr<IZelpHandler> observer,
                                             const std::shared_ptr<util::PeriodicWorker>& worker, Clock clock)
    : m_lib(observer ? observer->getLibrary() : nullptr),
      m_clock(clock ? clock : &base::Time::mono),
      m_worker(worker) {
    m_sender = std::make_shared<Sender>(*this, std::move(observer));
    if (load()) queueCurrent(false);
    m_starter = std::make_shared<PlaydataStarter>(m_sender);
    if (worker) worker->addAction(m_starter);
}

ZelpPlaydataPersistor::~ZelpPlaydataPersistor() {
    if (const std::shared_ptr<util::PeriodicWorker> worker = m_worker.lock()) worker->removeAction(m_starter);
    m_sender->stopAndJoin();
    save();
}

std::unique_ptr<MoviePlaydata> ZelpPlaydataPersistor::newRecord() {
    auto record = std::make_unique<MoviePlaydata>();
    const std::shared_ptr<config::SystemData> data = m_lib ? m_lib->getSystemData() : nullptr;
    if (data) record->accountKey = data->getCurrentDeviceAccount();
    return record;
}

void ZelpPlaydataPersistor::beginStop() {
    m_sender->beginStop();
}

void ZelpPlaydataPersistor::stop() {
    m_sender->stopAndJoin();
}

void ZelpPlaydataPersistor::startSession(uint32_t movieId, uint32_t sessionStart,
                                         const ScaledTime& startPosition, uint32_t trackId, uint64_t xid,
                                         bool isPreview) {
    base::ScopedMutex lock(m_recordLock);
    m_sender->startOnce();
    // A playback that was never ended is reported as it last stood.
    if (m_current && m_current->movieId != 0) queueCurrent(true);
    std::unique_ptr<MoviePlaydata> record = newRecord();
    record->isPreview = isPreview;
    record->movieId = movieId;
    record->sessionStart = sessionStart;
    record->trackId = trackId;
    record->xid = xid;
    record->firstPtsMs = record->lastPtsMs = recordedPosition(startPosition);
    record->firstPtsTime = record->sessionEnd = wallSeconds();
    m_current = std::move(record);
}

void ZelpPlaydataPersistor::update(const std::string& videoId, const std::string& audioId,
                                   const std::string& timedTextId, const ScaledTime& played,
                                   const ScaledTime& position) {
    if (videoId.empty() || audioId.empty()) {
        base::Log::warn(TRACE_PLAYDATA, "ZelpPlaydataPersistor::update with empty vdlid or adlid");
        return;
    }
    base::ScopedMutex lock(m_recordLock);
    if (!m_current) return;
    const uint32_t d = played.milliseconds<uint32_t>();
    bool found[3] = {false, false, timedTextId.empty()};
    const std::string* const ids[3] = {&videoId, &audioId, &timedTextId};
    for (DownloadablePlaydata& entry : m_current->downloadables) {
        if (found[0] && found[1] && found[2]) break;
        for (int i = 0; i < 3; ++i) {
            if (entry.downloadableId == *ids[i]) {
                entry.playTimeMs += d;
                found[i] = true;
            }
        }
    }
    const int32_t types[3] = {PlaybackTime::Video, PlaybackTime::Audio, PlaybackTime::TimedText};
    for (int i = 0; i < 3; ++i) {
        if (found[i]) continue;
        DownloadablePlaydata entry;
        entry.streamType = types[i];
        entry.downloadableId = *ids[i];
        entry.playTimeMs = d;
        m_current->downloadables.push_back(entry);
    }
    m_current->playTimeMs += d;
    m_current->lastPtsMs = recordedPosition(position);
    m_current->sessionEnd = wallSeconds();
    // Paced on the monotonic clock: a wall clock set back by the server
    // must not stop the saves.
    if (!m_saved || m_clock().ms() - m_lastSaveMs > kSaveIntervalMs) save();
}

void ZelpPlaydataPersistor::endSession(const ScaledTime& stopPosition) {
    base::ScopedMutex lock(m_recordLock);
    m_sender->setOverride(nullptr);
    if (m_current) {
        m_current->lastPtsMs = recordedPosition(stopPosition);
        m_current->sessionEnd = wallSeconds();
    }
    queueCurrent(true);
}

void ZelpPlaydataPersistor::endSessionWithoutPosition() {
    base::ScopedMutex lock(m_recordLock);
    m_sender->setOverride(nullptr);
    if (m_current) m_current->lastPtsMs = MoviePlaydata::kNoPosition;
    queueCurrent(true);
}

void ZelpPlaydataPersistor::flush() {
    {
        base::ScopedMutex lock(m_recordLock);
        base::ScopedMutex queue(m_queueLock);
        if (m_queue.empty()) return;
    }
    m_sender->awaitProgress();
}

void ZelpPlaydataPersistor::clear() {
    {
        base::ScopedMutex queue(m_queueLock);
        m_queue.clear();
    }
    {
        base::ScopedMutex lock(m_recordLock);
        m_current.reset();
    }
    m_sender->abortTransaction();
    const std::shared_ptr<config::SystemData> data = m_lib ? m_lib->getSystemData() : nullptr;
    if (!data) return;
    config::SecureStore::Transaction transaction(data->getSecureStore());
    data->getSecureStore()->setGlobal(config::GlobalKey_PlayData, std::string());
    data->getSecureStore()->setGlobal(config::GlobalKey_PlayDataQueue, std::string());
}

void ZelpPlaydataPersistor::previewTransition(const std::shared_ptr<IZelpHandler>& observer,
                                              const ScaledTime& position) {
    base::ScopedMutex lock(m_recordLock);
    if (!m_current) return;
    const std::shared_ptr<config::SystemData> data = m_lib ? m_lib->getSystemData() : nullptr;
    // The queueing and the new record reach the store as one write.
    std::unique_ptr<config::SecureStore::Transaction> transaction;
    if (data) transaction = std::make_unique<config::SecureStore::Transaction>(data->getSecureStore());
    const uint32_t movieId = m_current->movieId;
    const uint32_t sessionStart = m_current->sessionStart;
    m_current->lastPtsMs = recordedPosition(position);
    m_current->sessionEnd = wallSeconds();
    m_current->isPreviewTransition = true;
    m_sender->setOverride(observer);
    queueCurrent(true);
    startSession(movieId, sessionStart, position, 0, 0, false);
}

std::shared_ptr<HeartbeatRequest> ZelpPlaydataPersistor::createHeartbeatRequest() {
    base::ScopedMutex lock(m_recordLock);
    if (!m_current) return nullptr;
    const MoviePlaydata& r = *m_current;
    auto request = std::make_shared<HeartbeatRequest>(m_lib, r.movieId, r.sessionStart, seconds(r.firstPtsMs),
                                                      r.firstPtsTime, seconds(r.lastPtsMs), wallSeconds(),
                                                      seconds(r.playTimeMs));
    for (const DownloadablePlaydata& d : r.downloadables)
        request->getPlaybackTime()->addStreamPlayTime(d.streamType, d.downloadableId, seconds(d.playTimeMs));
    return request;
}

size_t ZelpPlaydataPersistor::queueLength() {
    base::ScopedMutex queue(m_queueLock);
    return m_queue.size();
}

bool ZelpPlaydataPersistor::load() {
    const std::shared_ptr<config::SystemData> data = m_lib ? m_lib->getSystemData() : nullptr;
    base::ScopedMutex lock(m_recordLock);
    m_current = newRecord();
    if (!data) return false;
    const std::shared_ptr<config::SecureStore> store = data->getSecureStore();
    std::istringstream current(store->getGlobal(config::GlobalKey_PlayData));
    current.imbue(std::locale::classic());
    m_current->parseRecord(current);

    base::ScopedMutex queue(m_queueLock);
    std::istringstream stored(store->getGlobal(config::GlobalKey_PlayDataQueue));
    stored.imbue(std::locale::classic());
    m_queue.clear();
    bool parsed = false;
    for (;;) {
        std::shared_ptr<MoviePlaydata> record = newRecord();
        record->parseRecord(stored);
        if (!stored) break;
        parsed = true;
        if (record->movieId != 0) m_queue.push_back(record);
    }
    return m_current->movieId != 0 || parsed;
}

void ZelpPlaydataPersistor::save() {
    const std::shared_ptr<config::SystemData> data = m_lib ? m_lib->getSystemData() : nullptr;
    if (!data) return;
    // The record lock is held across the write, so that two saves cannot
    // store their texts in the other order than they took them.
    base::ScopedMutex lock(m_recordLock);
    std::ostringstream current, queued;
    current.imbue(std::locale::classic());
    queued.imbue(std::locale::classic());
    if (m_current && m_current->movieId != 0) m_current->serializeRecord(current);
    {
        base::ScopedMutex queue(m_queueLock);
        for (const std::shared_ptr<MoviePlaydata>& record : m_queue) record->serializeRecord(queued);
    }
    config::SecureStore::Transaction transaction(data->getSecureStore());
    data->getSecureStore()->setGlobal(config::GlobalKey_PlayData, current.str());
    data->getSecureStore()->setGlobal(config::GlobalKey_PlayDataQueue, queued.str());
    transaction.commit();
    m_saved = true;
    m_lastSaveMs = m_clock().ms();
}

void ZelpPlaydataPersistor::queueCurrent(bool saveAfter) {
    {
        base::ScopedMutex lock(m_recordLock);
        if (m_current && m_current->movieId != 0) {
            base::ScopedMutex queue(m_queueLock);
            m_queue.push_back(std::shared_ptr<MoviePlaydata>(std::move(m_current)));
            if (m_queue.size() > kMaxQueued) {
                base::Log::error(TRACE_PLAYDATA, "Dropped oldest playdata because queue too large: %zu",
                                 m_queue.size());
                m_queue.pop_front();
            }
        }
    }
    m_sender->wake();
    if (saveAfter) save();
}

std::shared_ptr<MoviePlaydata> ZelpPlaydataPersistor::chooseNext() {
    const std::shared_ptr<config::DeviceAccounts> accounts = m_lib ? m_lib->getDeviceAccounts() : nullptr;
    base::ScopedMutex queue(m_queueLock);
    while (!m_queue.empty()) {
        const std::shared_ptr<MoviePlaydata> front = m_queue.front();
        const bool empty = front->playTimeMs == 0 && front->reservedBytes1.empty();
        if (!empty && accounts && accounts->hasAccount(front->accountKey)) return front;
        m_queue.pop_front();
    }
    return nullptr;
}

bool ZelpPlaydataPersistor::isQueued(const std::shared_ptr<MoviePlaydata>& record) {
    base::ScopedMutex queue(m_queueLock);
    return std::find(m_queue.begin(), m_queue.end(), record) != m_queue.end();
}

void ZelpPlaydataPersistor::removeSent(const std::shared_ptr<MoviePlaydata>& record) {
    {
        base::ScopedMutex queue(m_queueLock);
        const auto place = std::find(m_queue.begin(), m_queue.end(), record);
        if (place != m_queue.end()) m_queue.erase(place);
    }
    save();
    m_sender->reportProgress();
}

ZelpPlaydataZelpHandler::ZelpPlaydataZelpHandler(std::shared_ptr<IZelpHandler> wrapped)
    : IZelpHandler(wrapped ? wrapped->getLibrary() : nullptr), m_wrapped(std::move(wrapped)) {}

bool ZelpPlaydataZelpHandler::isCurrentAccount() const {
    IZelpLib* const lib = getLibrary();
    const std::shared_ptr<config::SystemData> data = lib ? lib->getSystemData() : nullptr;
    return m_wrapped && data && data->getCurrentDeviceAccount() == m_account;
}

void ZelpPlaydataZelpHandler::startTransaction(IZelp& engine, const std::string& transactionName) {
    if (isCurrentAccount()) m_wrapped->startTransaction(engine, transactionName);
}

void ZelpPlaydataZelpHandler::stopTransaction(int32_t actionId, int32_t code, int32_t reasonCode,
                                              const std::string& message, const std::string& language) {
    if (isCurrentAccount()) m_wrapped->stopTransaction(actionId, code, reasonCode, message, language);
}

bool ZelpPlaydataZelpHandler::handleActionId(IZelp& engine, int32_t actionId, int32_t code,
                                             int32_t reasonCode, const std::string& message,
                                             const std::string& language, uint32_t retryLimit,
                                             uint32_t attemptCount) {
    if (isCurrentAccount())
        return m_wrapped->handleActionId(engine, actionId, code, reasonCode, message, language, retryLimit,
                                         attemptCount);
    return (actionId == 2 || actionId == 7) && attemptCount < retryLimit;
}

void ZelpPlaydataZelpHandler::reportNetworkingError(const ZVErr& error) {
    if (isCurrentAccount()) m_wrapped->reportNetworkingError(error);
}

}  // namespace zelp
}  // namespace quorvex
