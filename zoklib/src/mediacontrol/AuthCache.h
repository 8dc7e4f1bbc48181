#ifndef QUORVEX_MEDIACONTROL_AUTHCACHE_H
#define QUORVEX_MEDIACONTROL_AUTHCACHE_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "AnswerSeal.h"
#include "IManifestCache.h"
#include "Mutex.h"
#include "PeriodicAction.h"

namespace quorvex {
namespace util {
class PeriodicWorker;
}  // namespace util

namespace mediacontrol {

// Which content profiles a manifest or a stored answer covers: 0 any, 1 only
// those of set A, 2 only those outside it.
enum ManifestType { MANIFEST_ANY = 0, MANIFEST_SET_A = 1, MANIFEST_OTHER = 2 };

// Whether a content profile value belongs to set A.
bool isProfileInSetA(uint32_t profile);
// The category of an answer naming these profiles: 0 when both kinds
// appear, 1 when only set A, 2 when only others or none.
int32_t categoryOfProfiles(const std::vector<uint32_t>& profiles);
// The expiration, in seconds since the epoch, of an answer whose ticket
// expires at ticketExpiration: the "manifestExpirationInSeconds" setting
// (C-style base prefixes) shortens it to that many seconds from now when
// that comes earlier. Text that is not a number is ignored with a warning:
// counted as 0 it would make every answer expire as it is stored.
uint64_t answerExpiration(uint64_t ticketExpiration, const std::string& setting, uint64_t nowSeconds);

// The store of authorisation answers by movie id, bounded by an entry count
// and an accounted byte size (compressed length + 12 per entry). Each entry
// has a priority (lower is more important) and an expiration; the entry
// that expires first is removed by one periodic action on the core
// library's worker, re-armed after every store, remove and flush. Answers
// are kept sealed (AnswerSeal); one that fails to open is dropped and
// counts as absent. Any thread; one recursive lock guards it all.
class AuthCache : public std::enable_shared_from_this<AuthCache> {
public:
    struct Node {
        uint32_t movieId = 0;
        int32_t videoType = 0;
        int32_t category = MANIFEST_OTHER;
        uint32_t priority = 0;
        uint64_t expirationSeconds = 0;
        uint64_t expirationMono = 0;
        uint64_t authDurationMs = 0;
        uint64_t refreshMono = 0;
        std::string sealed;
        size_t compressedLength = 0;
        Node* previous = nullptr;  // towards the head (later expiration)
        Node* next = nullptr;      // towards the tail (earlier expiration)
    };

    // What a lookup found; the text is the answer as stored.
    struct Hit {
        std::string text;
        uint64_t ageMs = 0;
        uint64_t authDurationMs = 0;
    };

    // The core library's periodic worker, none before it starts.
    typedef std::function<std::shared_ptr<util::PeriodicWorker>()> WorkerSource;

    explicit AuthCache(WorkerSource worker = WorkerSource());
    // Takes the armed action off the worker.
    ~AuthCache();

    // Stores or refreshes the answer of a movie. Nothing is stored with a
    // maximum count of 0, or when the store keeps one manifest type and the
    // category (computed from profiles when 0) is the other.
    void store(uint32_t movieId, uint32_t priority, const std::string& text,
               const std::vector<uint32_t>& profiles, uint64_t expirationSeconds, int32_t videoType,
               int32_t category, uint64_t authDurationMs);
    // The answer for a lookup (video type -1 = any). An expired entry is
    // not handed out and makes the store trim itself; an entry that no
    // longer opens is removed. False when nothing usable is stored.
    bool lookup(uint32_t movieId, int32_t videoType, int32_t manifestType, Hit& hit);
    // Whether the prefetch thread may skip a request: a present, unexpired
    // entry of a fitting category.
    bool holds(uint32_t movieId, int32_t videoType, int32_t manifestType);
    // Whether a request of this priority finds room.
    bool hasRoomFor(uint32_t priority);

    void remove(uint32_t movieId);
    void flush();
    // Gives each entry the priority of the last schedule element naming it,
    // 0xFFFFFFFF when none does.
    void rank(const std::vector<std::pair<uint32_t, IManifestCache::Request>>& schedule);
    std::vector<IManifestCache::QueryResponse> query(const std::vector<uint32_t>& movieIds);

    void setMaxCount(uint32_t count);
    void setMaxBytes(uint32_t bytes);
    void setManifestType(int32_t type) { m_manifestType = type; }
    uint32_t count();
    uint32_t bytes();
    // The stored form of a movie's answer, empty when none: for checks that
    // nothing readable is kept.
    std::string storedForm(uint32_t movieId);
    // Replaces a stored form, as memory corruption or tampering would.
    void replaceStoredForm(uint32_t movieId, const std::string& sealed);

    // Run by the expiration action: drops the entry without re-arming;
    // false when the store is empty afterwards, else the next movie and its
    // delay in seconds.
    bool expire(uint32_t movieId, uint32_t& nextMovie, uint64_t& delaySeconds);

private:
    class ExpirationAction;

    // The entry for a lookup, under the lock: present, of a fitting video
    // type and category, and unexpired (an expired one trims the store).
    const Node* findUsable(uint32_t movieId, int32_t videoType, int32_t manifestType);
    void unlink(Node* node);
    void insertByExpiration(Node* node);
    void evictOne(uint32_t spared, bool spare);
    void trim(uint32_t spared, bool spare);
    void removeLocked(uint32_t movieId, bool rearm);
    void rearm();
    std::shared_ptr<util::PeriodicWorker> worker() const;
    uint64_t delayOf(const Node* node) const;
    static size_t accounted(const Node& node) { return node.compressedLength + 12; }

    base::Mutex m_lock;
    const WorkerSource m_worker;
    AnswerSeal m_seal;
    uint32_t m_maxCount = 10;
    uint32_t m_maxBytes = 10240;
    uint32_t m_bytes = 0;
    std::atomic<int32_t> m_manifestType{MANIFEST_OTHER};
    std::map<uint32_t, std::shared_ptr<Node>> m_entries;
    Node* m_head = nullptr;
    Node* m_tail = nullptr;
    std::multimap<uint32_t, uint32_t> m_priorities;
    std::shared_ptr<util::PeriodicAction> m_armed;
};

}  // namespace mediacontrol
}  // namespace quorvex

#endif
