#include "AuthCache.h"

#include <cerrno>
#include <cstdlib>

#include "Log.h"
#include "MutexRank.h"
#include "PeriodicWorker.h"
#include "Time.h"
#include "TraceArea.h"

namespace quorvex {
namespace mediacontrol {

namespace {

bool categoryFits(int32_t manifestType, int32_t category) {
    return !(manifestType == MANIFEST_SET_A && category == MANIFEST_OTHER) &&
           !(manifestType == MANIFEST_OTHER && category == MANIFEST_SET_A);
}

}  // namespace

bool isProfileInSetA(uint32_t profile) {
    return (profile >= 1 && profile <= 12) || (profile >= 17 && profile <= 20) || profile == 24579 ||
           profile == 24580 || profile == 24583;
}

int32_t categoryOfProfiles(const std::vector<uint32_t>& profiles) {
    bool inA = false;
    bool outside = false;
    for (const uint32_t profile : profiles) {
        (isProfileInSetA(profile) ? inA : outside) = true;
        if (inA && outside) return MANIFEST_ANY;
    }
    return inA ? MANIFEST_SET_A : MANIFEST_OTHER;
}

uint64_t answerExpiration(uint64_t ticketExpiration, const std::string& setting, uint64_t nowSeconds) {
    if (setting.empty()) return ticketExpiration;
    char* end = nullptr;
    errno = 0;
    // Base 0: "0x" hexadecimal, a leading "0" octal, else decimal.
    const uint64_t seconds = std::strtoull(setting.c_str(), &end, 0);
    if (end == setting.c_str() || errno != 0 || setting.find('-') != std::string::npos) {
        base::Log::warn(TRACE_MANIFESTCACHE, "manifestExpirationInSeconds \"%s\" is not a number, ignored",
                        setting.c_str());
        return ticketExpiration;
    }
    const uint64_t candidate = nowSeconds + seconds;
    return (candidate < ticketExpiration && candidate != 0) ? candidate : ticketExpiration;
}

// Removes the entry that expires first, then waits for the next one.
class AuthCache::ExpirationAction : public util::PeriodicAction {
public:
    ExpirationAction(uint64_t delaySeconds, const std::weak_ptr<AuthCache>& store, uint32_t movieId)
        : util::PeriodicAction("ManifestCacheExpiration", delaySeconds, true),
          m_store(store),
          m_movieId(movieId) {}

    void execute(std::shared_ptr<zelp::Zelp> /*engine*/) override {
        const std::shared_ptr<AuthCache> store = m_store.lock();
        if (!store) return;
        uint32_t next = 0;
        uint64_t delay = 0;
        if (store->expire(m_movieId, next, delay)) {
            m_movieId = next;
            setInterval(delay);
        }
    }

private:
    const std::weak_ptr<AuthCache> m_store;
    // Only the worker's thread touches it once the action is added.
    uint32_t m_movieId;
};

AuthCache::AuthCache(WorkerSource worker)
    : m_lock(MutexRank_ManifestCache, "ManifestCache"), m_worker(std::move(worker)) {}

std::shared_ptr<util::PeriodicWorker> AuthCache::worker() const {
    return m_worker ? m_worker() : std::shared_ptr<util::PeriodicWorker>();
}

AuthCache::~AuthCache() {
    if (!m_armed) return;
    if (const std::shared_ptr<util::PeriodicWorker> periodic = worker()) periodic->removeAction(m_armed);
}

void AuthCache::unlink(Node* node) {
    (node->previous ? node->previous->next : m_head) = node->next;
    (node->next ? node->next->previous : m_tail) = node->previous;
    node->previous = nullptr;
    node->next = nullptr;
}

void AuthCache::insertByExpiration(Node* node) {
    Node* at = m_head;
    while (at && node->expirationMono < at->expirationMono) at = at->next;
    node->next = at;
    node->previous = at ? at->previous : m_tail;
    (node->previous ? node->previous->next : m_head) = node;
    (at ? at->previous : m_tail) = node;
}

uint64_t AuthCache::delayOf(const Node* node) const {
    const uint64_t now = base::Time::mono().ms();
    return node->expirationMono > now ? (node->expirationMono - now) / 1000 : 0;
}

void AuthCache::store(uint32_t movieId, uint32_t priority, const std::string& text,
                      const std::vector<uint32_t>& profiles, uint64_t expirationSeconds, int32_t videoType,
                      int32_t category, uint64_t authDurationMs) {
    if (m_maxCount == 0) return;
    if (category == MANIFEST_ANY) category = categoryOfProfiles(profiles);
    if (m_manifestType != MANIFEST_ANY && m_manifestType != category) return;

    std::string sealed;
    size_t compressedLength = 0;
    if (m_seal.seal(text, sealed, compressedLength) != ZVErr()) {
        base::Log::error(TRACE_MANIFESTCACHE, "Failed to seal response of %u", movieId);
        return;
    }

    base::ScopedMutex lock(m_lock);
    const uint64_t nowMono = base::Time::mono().ms();
    const uint64_t nowSeconds = base::Time::now().ms() / 1000;
    const uint64_t expirationMono = nowMono + (expirationSeconds - nowSeconds) * 1000;

    std::shared_ptr<Node>& slot = m_entries[movieId];
    if (slot) {
        m_bytes -= accounted(*slot);
        if (slot->priority != priority) {
            for (auto it = m_priorities.lower_bound(slot->priority);
                 it != m_priorities.end() && it->first == slot->priority; ++it) {
                if (it->second == movieId) {
                    m_priorities.erase(it);
                    break;
                }
            }
            m_priorities.emplace(priority, movieId);
            slot->priority = priority;
        }
        unlink(slot.get());
    } else {
        slot = std::make_shared<Node>();
        slot->movieId = movieId;
        slot->priority = priority;
        m_priorities.emplace(priority, movieId);
    }
    Node& node = *slot;
    node.sealed.swap(sealed);
    node.compressedLength = compressedLength;
    node.authDurationMs = authDurationMs;
    node.videoType = videoType;
    node.category = category;
    node.refreshMono = nowMono;
    node.expirationSeconds = expirationSeconds;
    node.expirationMono = expirationMono;
    m_bytes += accounted(node);
    insertByExpiration(&node);
    trim(movieId, true);
    rearm();
}

void AuthCache::evictOne(uint32_t spared, bool spare) {
    if (m_priorities.empty()) return;
    const uint32_t largest = m_priorities.rbegin()->first;
    uint32_t best = 0xFFFFFFFF;
    bool haveCandidate = false;
    bool haveFallback = false;
    uint32_t candidate = 0;
    for (auto it = m_priorities.lower_bound(largest); it != m_priorities.end(); ++it) {
        const auto entry = m_entries.find(it->second);
        if (entry == m_entries.end()) {
            base::Log::warn(TRACE_MANIFESTCACHE,
                            "Warning: Can't find %d in manifest map, but in priority map",
                            static_cast<int>(it->second));
            continue;
        }
        const uint64_t seconds = entry->second->expirationMono / 1000;
        if (seconds > 0xFFFFFFFFull || seconds >= best) continue;
        if (spare && it->second == spared) {
            haveFallback = true;
            continue;
        }
        haveCandidate = true;
        candidate = it->second;
        best = static_cast<uint32_t>(seconds);
    }
    if (!haveCandidate) {
        if (!haveFallback) {
            base::Log::warn(TRACE_MANIFESTCACHE, "Unable to remove item with priority %d",
                            static_cast<int>(largest));
            return;
        }
        candidate = spared;
    }
    removeLocked(candidate, false);
}

void AuthCache::trim(uint32_t spared, bool spare) {
    while (m_entries.size() > m_maxCount) {
        const size_t before = m_entries.size();
        evictOne(spared, spare);
        if (m_entries.size() == before) return;
    }
    while (m_bytes > m_maxBytes) {
        const size_t before = m_entries.size();
        evictOne(spared, spare);
        if (m_entries.size() == before) return;
    }
}

void AuthCache::removeLocked(uint32_t movieId, bool rearmAfter) {
    const auto entry = m_entries.find(movieId);
    if (entry == m_entries.end()) return;
    Node* node = entry->second.get();
    unlink(node);
    for (auto it = m_priorities.begin(); it != m_priorities.end(); ++it) {
        if (it->second == movieId) {
            m_priorities.erase(it);
            break;
        }
    }
    m_bytes -= accounted(*node);
    m_entries.erase(entry);
    if (rearmAfter) rearm();
}

void AuthCache::rearm() {
    const std::shared_ptr<util::PeriodicWorker> periodic = worker();
    if (!periodic) return;
    if (m_armed) periodic->removeAction(m_armed);
    m_armed.reset();
    if (!m_tail) return;
    m_armed = std::make_shared<ExpirationAction>(delayOf(m_tail), shared_from_this(), m_tail->movieId);
    periodic->addAction(m_armed);
}

bool AuthCache::expire(uint32_t movieId, uint32_t& nextMovie, uint64_t& delaySeconds) {
    base::ScopedMutex lock(m_lock);
    removeLocked(movieId, false);
    if (m_tail) {
        nextMovie = m_tail->movieId;
        delaySeconds = delayOf(m_tail);
        return true;
    }
    // Nothing left to expire: the action stops repeating.
    if (const std::shared_ptr<util::PeriodicWorker> periodic = worker())
        if (m_armed) periodic->removeAction(m_armed);
    m_armed.reset();
    return false;
}

const AuthCache::Node* AuthCache::findUsable(uint32_t movieId, int32_t videoType, int32_t manifestType) {
    const auto entry = m_entries.find(movieId);
    if (entry == m_entries.end()) return nullptr;
    const Node& node = *entry->second;
    if ((videoType != -1 && videoType != node.videoType) || !categoryFits(manifestType, node.category))
        return nullptr;
    if (node.expirationMono < base::Time::mono().ms()) {
        trim(0, false);
        return nullptr;
    }
    return &node;
}

bool AuthCache::lookup(uint32_t movieId, int32_t videoType, int32_t manifestType, Hit& hit) {
    base::ScopedMutex lock(m_lock);
    const Node* found = findUsable(movieId, videoType, manifestType);
    if (!found) return false;
    const Node& node = *found;
    const uint64_t now = base::Time::mono().ms();
    std::string text;
    if (m_seal.open(node.sealed, text) != ZVErr()) {
        // A damaged answer must not reach manifest building: authorise afresh.
        base::Log::error(TRACE_MANIFESTCACHE, "Failed to parse cached response");
        removeLocked(movieId, true);
        return false;
    }
    hit.text.swap(text);
    hit.ageMs = now > node.refreshMono ? now - node.refreshMono : 0;
    hit.authDurationMs = node.authDurationMs;
    return true;
}

bool AuthCache::holds(uint32_t movieId, int32_t videoType, int32_t manifestType) {
    base::ScopedMutex lock(m_lock);
    const Node* node = findUsable(movieId, videoType, manifestType);
    return node && (node->category == MANIFEST_ANY || node->category == manifestType);
}

bool AuthCache::hasRoomFor(uint32_t priority) {
    base::ScopedMutex lock(m_lock);
    if (m_maxCount == 0) return false;
    if (m_entries.size() + 1 >= m_maxCount && !m_priorities.empty())
        return priority < m_priorities.rbegin()->first;
    return true;
}

void AuthCache::remove(uint32_t movieId) {
    base::ScopedMutex lock(m_lock);
    removeLocked(movieId, true);
}

void AuthCache::flush() {
    base::ScopedMutex lock(m_lock);
    m_entries.clear();
    m_priorities.clear();
    m_head = nullptr;
    m_tail = nullptr;
    m_bytes = 0;
    rearm();
}

void AuthCache::rank(const std::vector<std::pair<uint32_t, IManifestCache::Request>>& schedule) {
    base::ScopedMutex lock(m_lock);
    m_priorities.clear();
    for (auto& entry : m_entries) {
        uint32_t priority = 0xFFFFFFFF;
        for (const auto& element : schedule)
            if (element.second.movieId == entry.first) priority = element.first;
        entry.second->priority = priority;
        m_priorities.emplace(priority, entry.first);
    }
}

std::vector<IManifestCache::QueryResponse> AuthCache::query(const std::vector<uint32_t>& movieIds) {
    base::ScopedMutex lock(m_lock);
    std::vector<IManifestCache::QueryResponse> answers;
    const auto answerFor = [](const Node& node) {
        IManifestCache::QueryResponse answer;
        answer.movieId = node.movieId;
        answer.cached = true;
        answer.priority = node.priority;
        answer.expiration = static_cast<uint32_t>(node.expirationSeconds);
        return answer;
    };
    if (movieIds.empty()) {
        for (const auto& entry : m_entries) answers.push_back(answerFor(*entry.second));
        return answers;
    }
    for (const uint32_t movieId : movieIds) {
        const auto entry = m_entries.find(movieId);
        if (entry != m_entries.end()) {
            answers.push_back(answerFor(*entry->second));
        } else {
            IManifestCache::QueryResponse answer;
            answer.movieId = movieId;
            answers.push_back(answer);
        }
    }
    return answers;
}

void AuthCache::setMaxCount(uint32_t count) {
    base::ScopedMutex lock(m_lock);
    const uint32_t old = m_maxCount;
    m_maxCount = count;
    if (count < old) trim(0, false);
}

void AuthCache::setMaxBytes(uint32_t bytes) {
    base::ScopedMutex lock(m_lock);
    const uint32_t old = m_maxBytes;
    m_maxBytes = bytes;
    if (bytes < old) trim(0, false);
}

uint32_t AuthCache::count() {
    base::ScopedMutex lock(m_lock);
    return static_cast<uint32_t>(m_entries.size());
}

uint32_t AuthCache::bytes() {
    base::ScopedMutex lock(m_lock);
    return m_bytes;
}

std::string AuthCache::storedForm(uint32_t movieId) {
    base::ScopedMutex lock(m_lock);
    const auto entry = m_entries.find(movieId);
    return entry == m_entries.end() ? std::string() : entry->second->sealed;
}

void AuthCache::replaceStoredForm(uint32_t movieId, const std::string& sealed) {
    base::ScopedMutex lock(m_lock);
    const auto entry = m_entries.find(movieId);
    if (entry != m_entries.end()) entry->second->sealed = sealed;
}

}  // namespace mediacontrol
}  // namespace quorvex
