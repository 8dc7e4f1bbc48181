#include "ZelpLogSink.h"

#include <algorithm>
#include <sstream>

#include "ISystem.h"
#include "IZelpLib.h"
#include "LogBlobRequest.h"
#include "PeriodicWorker.h"
#include "SecureStore.h"
#include "SecureStoreKeys.h"
#include "StringFormatter.h"
#include "TraceArea.h"
#include "Variant.h"
#include "ZLib.h"
#include "Zelp.h"
#include "ZelpResponse.h"
#include "ZokLogCache.h"

namespace quorvex {
namespace zelp {

namespace {

// Guards the contents of every critical list and the stored copy.
base::Mutex& criticalErrorsMutex() {
    static base::Mutex* mutex = new base::Mutex(MutexRank_CriticalErrorsMutex, "CriticalErrorsMutex");
    return *mutex;
}

const char kSoftwareVersion[] = "2013.2.64";
// Below this secure-store capacity no record is kept as critical.
const int64_t kCriticalCapacityFloor = 0x1FFFF;
// The stored critical list never holds more than the secure store does.
const size_t kStoredCriticalBound = 1 << 20;

std::shared_ptr<config::SecureStore> secureStore(IZelpLib* lib) {
    const std::shared_ptr<config::SystemData> data = lib ? lib->getSystemData() : nullptr;
    return data ? data->getSecureStore() : nullptr;
}

// The wall-clock second of a record, from its age on the monotonic clock,
// so that a clock set between logging and sending does not move it.
uint64_t recordSeconds(const base::Log::Message& record, uint64_t monoNow, uint64_t wallNow) {
    const uint64_t age = monoNow > record.monoTime.ms() ? monoNow - record.monoTime.ms() : 0;
    return age > wallNow ? 0 : (wallNow - age) / 1000;
}

std::vector<base::Log::Message> messagesOf(const std::vector<ZelpLogSink::CriticalRecord>& records) {
    std::vector<base::Log::Message> messages;
    messages.reserve(records.size());
    for (const ZelpLogSink::CriticalRecord& record : records) messages.push_back(record.message);
    return messages;
}

}  // namespace

// Wakes the sink once the log has been quiet for the log interval; does
// nothing once the sink is gone.
class ZelpLogSink::PollAction : public util::PeriodicAction {
public:
    PollAction(const std::shared_ptr<ZelpLogSink>& sink, uint64_t interval)
        : PeriodicAction("ZelpLogSinkPollAction", interval, false), m_sink(sink) {}

    void execute(std::shared_ptr<Zelp>) override {
        if (const std::shared_ptr<ZelpLogSink> sink = m_sink.lock()) sink->pollFired();
    }

private:
    const std::weak_ptr<ZelpLogSink> m_sink;
};

ZelpLogSink::ZelpLogSink(IZelpLib* lib, config::StoreOwner* storeOwner)
    : m_lib(lib),
      m_storeOwner(storeOwner),
      m_criticalList(std::make_shared<CriticalList>()),
      m_lastRecordTime(base::Time::mono()) {
    for (base::Log::Message& record : loadCriticalRecords(lib))
        m_criticalList->records.push_back(CriticalRecord{m_criticalList->nextId++, std::move(record)});
}

ZelpLogSink::~ZelpLogSink() = default;

void ZelpLogSink::receive(const base::Log::Message& message) {
    const bool flush = message.type == "flush";
    // The sink's own records would feed themselves.
    if (message.area && message.area->name == TRACE_ZELPLOGGER.name && !flush) return;
    {
        base::ScopedMutex lock(m_lock);
        if (message.level < m_threshold && message.type.empty() && !flush) return;
        m_lastRecordTime = base::Time::mono();
        if (!m_batch) {
            m_batch = std::make_shared<Batch>();
            m_batchBytes = 0;
        }
        bool kept = false;
        if (message.marked) {
            const std::shared_ptr<device::ISystem> system = m_lib ? m_lib->getSystem() : nullptr;
            if (system && system->getSecureStoreCapacity() > kCriticalCapacityFloor) {
                base::ScopedMutex critical(criticalErrorsMutex());
                if (m_criticalList->records.size() < criticalRecordsBound) {
                    m_criticalList->records.push_back(CriticalRecord{m_criticalList->nextId++, message});
                    saveCriticalRecords(messagesOf(m_criticalList->records), m_lib);
                    kept = true;
                }
            }
        }
        if (!kept) {
            makeRoomLocked();
            m_batch->push_back(message);
        }
        m_batchBytes += static_cast<uint64_t>(message.size());
        if (!flush && nothingToScheduleLocked()) return;
    }
    schedule(flush);
}

// Most records neither fill the batch nor end a quiet interval, or the batch
// is due but waits for a pending upload: with a poll pending, schedule() would
// do nothing, and the logging thread need not take the sink lock again nor
// ask the system data.
bool ZelpLogSink::nothingToScheduleLocked() const {
    if (m_forward) return false;
    if (!m_worker || m_threshold == 0) return true;
    if (!m_pollPending.load() || m_maxRecords == 0) return false;
    const bool notDue =
        m_logIntervalSeconds > 0 && m_batch->size() < m_maxRecords && m_batchBytes < m_maxBytes;
    return notDue || m_losses->pendingUploads.load() >= pendingUploadsBound;
}

void ZelpLogSink::makeRoomLocked() {
    const uint64_t byteBound = std::max<uint64_t>(m_maxBytes, 8000000);
    while (!m_batch->empty() && (m_batch->size() >= heldRecordsBound || m_batchBytes >= byteBound)) {
        m_batchBytes -= std::min<uint64_t>(m_batchBytes, static_cast<uint64_t>(m_batch->front().size()));
        m_batch->pop_front();
        ++m_losses->droppedRecords;
    }
}

uint64_t ZelpLogSink::logIntervalSeconds() {
    const std::shared_ptr<config::SystemData> data = m_lib ? m_lib->getSystemData() : nullptr;
    const int32_t seconds = data ? data->getLogInterval() : 60;
    return seconds > 0 ? static_cast<uint64_t>(seconds) : 0;
}

void ZelpLogSink::schedule(bool force) {
    std::shared_ptr<util::PeriodicWorker> worker;
    std::shared_ptr<SendAction> action;
    // Seconds until the log has been quiet for the log interval.
    uint64_t pollIn = 1;
    {
        base::ScopedMutex lock(m_lock);
        worker = m_worker;
        if (!m_batch || !worker || m_threshold == 0) return;
        if (m_forward) {
            if (force) {
                const std::string blob = serializeBlob(m_batch, m_lib);
                m_batch.reset();
                m_batchBytes = 0;
                if (!blob.empty())
                    for (Listener* listener : m_listeners) listener->logBlobReady(blob);
            } else {
                for (Listener* listener : m_listeners)
                    listener->messageReceived(static_cast<uint32_t>(m_batch->size()),
                                              static_cast<uint32_t>(m_batchBytes));
            }
            return;
        }
        const uint64_t interval = logIntervalSeconds();
        m_logIntervalSeconds = interval;
        bool due = force || m_batch->size() >= m_maxRecords || m_batchBytes >= m_maxBytes;
        if (!due) {
            const uint64_t now = base::Time::mono().ms();
            const uint64_t last = m_lastRecordTime.ms();
            const uint64_t elapsed = now > last ? (now - last) / 1000 : 0;
            due = elapsed >= interval;
            pollIn = due ? 1 : interval - elapsed;
        }
        // A stalled server must not make uploads pile up; the batch waits,
        // bounded, for the next record or poll. Shutdown hands it over anyway.
        if (due && (m_losses->pendingUploads.load() < pendingUploadsBound || m_maxRecords == 0)) {
            std::vector<CriticalRecord> criticalCopy;
            {
                base::ScopedMutex critical(criticalErrorsMutex());
                criticalCopy = m_criticalList->records;
            }
            action = std::make_shared<SendAction>(m_lib, m_storeOwner, m_batch, m_criticalList,
                                                  std::move(criticalCopy), m_nextSequenceNumber++, m_losses);
            m_batch.reset();
            m_batchBytes = 0;
        }
    }
    if (action)
        worker->addAction(action);
    else
        pollStep(worker, pollIn);
}

// A pending poll is left as it is rather than restarted for every record,
// which would wake the worker each time: when it fires early, the next poll
// waits for the rest of the quiet interval.
void ZelpLogSink::pollStep(const std::shared_ptr<util::PeriodicWorker>& worker, uint64_t seconds) {
    base::ScopedMutex lock(m_pollLock);
    if (m_pollAction) return;
    m_pollAction = std::make_shared<PollAction>(shared_from_this(), seconds);
    m_pollPending = true;
    worker->addAction(m_pollAction);
}

void ZelpLogSink::pollFired() {
    {
        base::ScopedMutex lock(m_pollLock);
        m_pollAction.reset();
        // Before the schedule below, so a record that still saw the poll
        // pending is in the batch that schedule looks at.
        m_pollPending = false;
    }
    schedule(false);
}

void ZelpLogSink::dataChanged(config::SystemData::Parameter parameter) {
    const std::shared_ptr<config::SystemData> data = m_lib ? m_lib->getSystemData() : nullptr;
    if (!data) return;
    switch (parameter) {
        case config::SystemData::logLevel: {
            const int32_t level = data->getLogLevel();
            {
                base::ScopedMutex lock(m_lock);
                const int32_t old = m_threshold;
                m_threshold = level;
                // What accumulated before the first setting is held to it.
                if (old == 0 && m_batch) {
                    for (auto it = m_batch->begin(); it != m_batch->end();) {
                        if (it->level < level && it->type.empty()) {
                            m_batchBytes -=
                                std::min<uint64_t>(m_batchBytes, static_cast<uint64_t>(it->size()));
                            it = m_batch->erase(it);
                        } else {
                            ++it;
                        }
                    }
                    if (m_batch->empty()) {
                        m_batch.reset();
                        m_batchBytes = 0;
                    }
                }
            }
            schedule(false);
            break;
        }
        case config::SystemData::maxLogSize: {
            const int32_t size = data->getMaxLogSize();
            base::ScopedMutex lock(m_lock);
            m_maxBytes = static_cast<uint32_t>(size);
            break;
        }
        case config::SystemData::logInterval: {
            const uint64_t interval = logIntervalSeconds();
            {
                base::ScopedMutex lock(m_lock);
                m_logIntervalSeconds = interval;
            }
            base::ScopedMutex lock(m_pollLock);
            if (m_pollAction) m_pollAction->setInterval(interval);
            break;
        }
        default:
            break;
    }
}

void ZelpLogSink::setPeriodicWorker(const std::shared_ptr<util::PeriodicWorker>& worker) {
    if (!worker) {
        {
            base::ScopedMutex lock(m_lock);
            m_maxRecords = 0;
        }
        schedule(false);
        base::ScopedMutex lock(m_lock);
        m_worker.reset();
        return;
    }
    {
        base::ScopedMutex lock(m_lock);
        m_worker = worker;
    }
    schedule(false);
}

void ZelpLogSink::setForwardToListeners(bool forward) {
    base::ScopedMutex lock(m_lock);
    m_forward = forward;
}

void ZelpLogSink::addListener(Listener* listener) {
    base::ScopedMutex lock(m_lock);
    m_listeners.insert(listener);
}

void ZelpLogSink::removeListener(Listener* listener) {
    base::ScopedMutex lock(m_lock);
    m_listeners.erase(listener);
}

size_t ZelpLogSink::heldRecords() {
    base::ScopedMutex lock(m_lock);
    return m_batch ? m_batch->size() : 0;
}

size_t ZelpLogSink::criticalRecords() {
    base::ScopedMutex critical(criticalErrorsMutex());
    return m_criticalList->records.size();
}

std::string ZelpLogSink::quoteLogField(const std::string& key, const std::string& value) {
    std::string field = "\"";
    field.reserve(key.size() + value.size() + 3);
    const auto append = [&field](const std::string& part) {
        for (char c : part) {
            if (c == '"')
                field += "\"\"";
            else if (c == '\n')
                field += "\\n";
            else if (c == '\r')
                field += "\\r";
            else
                field += c;
        }
    };
    append(key);
    field += '=';
    append(value);
    field += '"';
    return field;
}

std::string ZelpLogSink::serializeBlob(const std::shared_ptr<Batch>& batch, IZelpLib* lib) {
    if (!batch || batch->empty()) return std::string();
    base::Log::Message store(TRACE_SECURE_STORE, base::Log::Info, "securestore");
    const std::shared_ptr<config::SecureStore> secure = secureStore(lib);
    store.setTag("writeCount", std::to_string(secure ? secure->getWriteCount() : 0));
    batch->push_back(std::move(store));

    const std::shared_ptr<device::ISystem> system = lib ? lib->getSystem() : nullptr;
    const std::string esn = quoteLogField("esn", system ? system->getEsn() : std::string());
    const std::string version = quoteLogField("lver", kSoftwareVersion);
    const uint64_t monoNow = base::Time::mono().ms();
    const uint64_t wallNow = base::Time::now().ms();
    std::string text;
    for (const base::Log::Message& record : *batch) {
        if (record.level == base::Log::Console) continue;
        if (!text.empty()) text += '\n';
        text += std::to_string(recordSeconds(record, monoNow, wallNow));
        text += ' ';
        text += version;
        text += ',';
        text += quoteLogField("type", record.type.empty() ? "debug" : record.type);
        text += ',';
        text += quoteLogField("sev", base::Log::logLevelName(record.level));
        text += ',';
        text += esn;
        if (!record.text.empty()) text += "," + quoteLogField("msg", record.text);
        for (const auto& tag : record.tags) text += "," + quoteLogField(tag.first, tag.second);
    }
    return text;
}

std::string ZelpLogSink::encodeCriticalRecords(const std::vector<base::Log::Message>& records) {
    base::Variant list;
    for (const base::Log::Message& record : records) {
        base::Variant entry;
        entry["critical"] = base::Variant(record.marked);
        entry["level"] = base::Variant(static_cast<int64_t>(record.level));
        entry["message"] = base::Variant(record.text);
        entry["mono"] = base::Variant(record.monoTime.rfc1123());
        entry["time"] = base::Variant(record.time.rfc1123());
        entry["type"] = base::Variant(record.type);
        list[list.size()] = entry;
    }
    std::string stored;
    base::ZLib::compressBase64(stored, list.toString());
    return stored;
}

std::vector<base::Log::Message> ZelpLogSink::decodeCriticalRecords(const std::string& stored) {
    std::vector<base::Log::Message> records;
    std::string json;
    if (stored.empty() || !base::ZLib::uncompressBase64(json, stored, kStoredCriticalBound).ok())
        return records;
    std::istringstream in(json);
    const base::Variant list = base::Variant::fromJSON(in);
    if (list.type() != base::Variant::Type::Array) return records;
    for (const base::Variant& entry : list.array()) {
        if (entry.type() != base::Variant::Type::StringMap) continue;
        base::Log::Message record;
        record.area = nullptr;
        record.level = static_cast<int>(entry["level"].integer());
        record.text = entry["message"].string();
        record.monoTime = base::Time::fromRFC1123(entry["mono"].string());
        record.time = base::Time::fromRFC1123(entry["time"].string());
        record.type = entry["type"].string();
        record.marked = true;
        records.push_back(std::move(record));
    }
    return records;
}

void ZelpLogSink::saveCriticalRecords(const std::vector<base::Log::Message>& records, IZelpLib* lib) {
    if (const std::shared_ptr<config::SecureStore> store = secureStore(lib))
        store->setGlobal(config::GlobalKey_CriticalErrors, encodeCriticalRecords(records));
}

std::vector<base::Log::Message> ZelpLogSink::loadCriticalRecords(IZelpLib* lib) {
    const std::shared_ptr<config::SecureStore> store = secureStore(lib);
    return store ? decodeCriticalRecords(store->getGlobal(config::GlobalKey_CriticalErrors))
                 : std::vector<base::Log::Message>();
}

ZelpLogSink::SendAction::SendAction(IZelpLib* lib, config::StoreOwner* storeOwner,
                                    std::shared_ptr<Batch> batch, std::shared_ptr<CriticalList> criticalList,
                                    std::vector<CriticalRecord> criticalCopy, int32_t sequenceNumber,
                                    std::shared_ptr<Losses> losses)
    : PeriodicAction("ZelpLogSinkSendAction", 0, false),
      m_lib(lib),
      m_storeOwner(storeOwner),
      m_batch(std::move(batch)),
      m_criticalList(std::move(criticalList)),
      m_criticalCopy(std::move(criticalCopy)),
      m_sequenceNumber(sequenceNumber),
      m_losses(std::move(losses)) {
    ++m_losses->pendingUploads;
}

ZelpLogSink::SendAction::~SendAction() {
    --m_losses->pendingUploads;
}

void ZelpLogSink::SendAction::execute(std::shared_ptr<Zelp> engine) {
    const uint64_t dropped = m_losses->droppedRecords.exchange(0);
    const uint64_t lost = m_losses->lostBlobs.exchange(0);
    if (dropped || lost)
        base::Log::warn(
            TRACE_ZELP,
            "Log upload lost %llu records for want of room and %llu blobs for want of a log cache",
            static_cast<unsigned long long>(dropped), static_cast<unsigned long long>(lost));
    for (const CriticalRecord& record : m_criticalCopy) m_batch->push_back(record.message);
    const std::string blob = serializeBlob(m_batch, m_lib);
    if (blob.empty()) return;
    std::unique_ptr<util::ZokLogCache> cache;
    if (m_storeOwner) cache = std::make_unique<util::ZokLogCache>(*m_storeOwner);
    while (true) {
        if (!cache || cache->isEmpty()) {
            if (!upload(engine, blob) && !(cache && cache->push(blob))) ++m_losses->lostBlobs;
            return;
        }
        if (!upload(engine, cache->front())) {
            if (!cache->push(blob)) ++m_losses->lostBlobs;
            return;
        }
        cache->pop();
        ++m_sequenceNumber;
    }
}

bool ZelpLogSink::SendAction::upload(const std::shared_ptr<Zelp>& engine, const std::string& blob) {
    std::shared_ptr<EmptyResponse> response;
    if (engine) {
        // One action may upload several blobs: each has its retries.
        engine->setAttemptCount(0);
        LogBlobRequest::send(*engine, response, m_sequenceNumber, blob);
    }
    return handleResponse(response);
}

bool ZelpLogSink::SendAction::handleResponse(const std::shared_ptr<EmptyResponse>& response) {
    if (!response) return false;
    bool delivered = response->resultSucceeded();
    if (!delivered && response->isValid()) {
        const std::shared_ptr<ZelpServerErrorEntity> error = response->getServerError();
        const uint8_t action = error ? error->actionId.getValue() : 0;
        delivered = action == 1 || action == 3 || action == 9;
    }
    if (!delivered) return false;
    base::ScopedMutex critical(criticalErrorsMutex());
    std::vector<CriticalRecord>& list = m_criticalList->records;
    const size_t before = list.size();
    for (const CriticalRecord& sent : m_criticalCopy) {
        const auto it = std::find_if(list.begin(), list.end(),
                                     [&](const CriticalRecord& kept) { return kept.id == sent.id; });
        if (it != list.end()) list.erase(it);
    }
    if (list.size() != before) saveCriticalRecords(messagesOf(list), m_lib);
    return true;
}

}  // namespace zelp
}  // namespace quorvex
