#ifndef QUORVEX_VELMAR_DISKCACHE_H
#define QUORVEX_VELMAR_DISKCACHE_H

#include <openssl/evp.h>

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ConditionVariable.h"
#include "DataBuffer.h"
#include "Mutex.h"
#include "Noncopyable.h"

namespace quorvex {
namespace application {
namespace velmar {

class DiskCacheThread;

// The UI engine's persistent cache of HTTP responses, in the directory
// "<disk-cache-path>/diskcache/".
//
// On disk:
// - Entry file names come from positive file numbers written in base 25,
//   most significant digit first, at least two digits, each digit as two
//   lower-case hex digits: "%02x_" for every directory level, "%02x" for
//   the file (1 is "00_/01", 625 is "01_/00_/00").
// - Every file (entries and "catalog") is a signed container: L (uint32 LE,
//   always 32 when written; 1..64 read), then L bytes of HMAC-SHA256 over
//   the payload, then the payload (at least one byte; files up to 75 MiB).
// - The stored key is 16 random bytes under "Velmar/DiskCacheKey" in the
//   secure store, standard Base64. It is never used directly: HKDF-SHA256
//   (no salt) derives the 32-byte signing key (info "velmar diskcache hmac")
//   and the 16-byte AES-128 key (info "velmar diskcache aes"), so one
//   primitive's key is never the other's.
// - Fields: uint32 LE; strings and byte buffers are a uint32 LE length then
//   the bytes. An entry payload is url, status, header count N, N x (name,
//   value), body.
// - An entry whose URL starts "https://" (any case) is encrypted: the
//   payload is a fresh random 16-byte IV followed by the AES-128-CBC
//   (PKCS#7) ciphertext of the fields, and the signature covers both. Other
//   entries store the fields in plain text, signed only.
// - The catalog payload is plain: version byte 8, then per entry (eviction
//   order): key length, key, fileNumber, fileSize, priority,
//   currentPriority, expiration (seconds, uint32), insecure (0/1).
//
// One process-wide mutex ("VelmarDiskCache") guards every cache and its
// thread; file work runs on the DiskCacheThread without it, except the
// catalog load, the dump and the listing.
class DiskCache : public std::enable_shared_from_this<DiskCache>, private base::Noncopyable {
public:
    typedef std::vector<std::pair<std::string, std::string>> Headers;

    // Limits of the signed container a reader accepts.
    static constexpr int kMaxSignatureLength = 64;
    static constexpr int64_t kMaxFileSize = 78643200;
    static constexpr int kCatalogVersion = 8;
    static constexpr size_t kKeyLength = 16;
    static constexpr size_t kIvLength = 16;
    // The read queue refuses new reads at this length, or when its oldest
    // read waited longer than kReadQueueMaxAgeMs.
    static constexpr size_t kMaxQueuedReads = 1000;
    static constexpr uint64_t kReadQueueMaxAgeMs = 10000;
    // A changed catalog is written no later than this after the thread
    // starts, until its first write.
    static constexpr uint64_t kFirstCatalogWriteMs = 300000;
    static const char* const kKeyName;  // "Velmar/DiskCacheKey"

    // Modes of find and Request::mode.
    enum Mode : int32_t { SecureOnly = 0, AnyData = 2 };
    // Kinds of recordAccess.
    enum Access : int32_t { Hit = 0, Miss = 1, Expired = 2 };

    // One catalog entry; owned by the entry list.
    struct Entry {
        base::DataBuffer key;
        int32_t fileNumber = 0;
        int32_t fileSize = 0;
        int32_t priority = 0;
        int32_t currentPriority = 0;
        uint64_t expiration = 0;  // wall-clock ms, 0 none
        int32_t insecure = 0;
        bool written = false;  // the file was written in this run
    };

    // One entry read back.
    struct Response {
        std::string url;
        int32_t fileNumber = 0;
        int32_t fileSize = 0;
        int32_t priority = 0;  // the entry's current priority at the read
        int32_t status = 0;
        base::DataBuffer key;
        uint64_t expiration = 0;
        int32_t insecure = 0;
        Headers headers;
        base::DataBuffer data;
    };

    // Filters of the dumps and listings of the UI engine's caches.
    struct DumpOptions {
        std::string text;
        int32_t number = 0;
        int32_t index = -1;
        int32_t flags = 0;  // bit 0: bodies as text, not a hex dump
    };
    struct ListFilter {
        std::string text;
        const void* item = nullptr;  // for this cache an Entry*
        int32_t index = -1;
    };

    // What a network request hands over for storing (write): its cache
    // flags (bit 8 allows the disk), disk-cache priority, expiry (wall-clock
    // ms, 0 none), cache key, current URL, response headers and body.
    struct WriteData {
        int32_t cacheFlags = 0;
        int32_t priority = 0;
        uint64_t expiration = 0;
        base::DataBuffer key;
        std::string url;
        Headers headers;
        base::DataBuffer body;
    };

    // One queued entry write.
    struct PendingWrite {
        int32_t status = 0;
        int32_t priority = 0;
        int64_t size = 0;  // estimate: 84 + url + body + per header name + value + 8
        std::string url;
        uint64_t expiration = 0;
        base::DataBuffer body;
        base::DataBuffer key;
        Headers headers;
        int32_t insecure = 0;

        static int64_t estimate(const std::string& url, const Headers& headers, const base::DataBuffer& body);
    };

    // A read request, shared by its requester and the disk cache thread.
    // The thread calls finish once (without any lock held) unless the
    // request was cancelled first; then state becomes Served. A request
    // cancelled before the thread took it, or still queued when the cache
    // shut down, ends NotServed without finish.
    class Request : private base::Noncopyable {
    public:
        enum State : int32_t { Waiting = 0, Served = 1, NotServed = 2 };

        Request(const base::DataBuffer& key, int32_t mode, const std::string& url);
        virtual ~Request();

        // The disk cache thread: the response read, or null.
        virtual void finish(const std::shared_ptr<Response>& response) = 0;
        // Waits until the state leaves Waiting; deadline 0 waits without
        // limit, else an absolute monotonic time in ms after which Waiting
        // comes back.
        int32_t wait(uint64_t deadline);
        // Withdraws the request (any thread).
        void cancel();
        int32_t state();

        // Monotonic ms at construction.
        uint64_t created;
        base::DataBuffer key;
        base::Mutex mutex{MutexRank_VelmarDiskCacheRequest, "VelmarDiskCacheRequest"};
        base::ConditionVariable condition;
        int32_t stateValue = Waiting;  // under mutex
        bool cancelled = false;        // under mutex
        int32_t mode;
        std::string url;

    private:
        friend class DiskCacheThread;
        friend class DiskCache;
        // Under mutex: ends the request with the state and wakes waiters.
        void settle(int32_t state);
    };

    // Serialises fields, encrypting with a fresh IV when given an AES key.
    class Encoder : private base::Noncopyable {
    public:
        // aesKey null: plain output.
        Encoder(const unsigned char* aesKey, int reserve);
        ~Encoder();
        void write(const void* bytes, int count);
        void writeInt(int32_t value);
        void writeString(const std::string& value);
        void writeDataBuffer(const base::DataBuffer& value);
        // The encoded bytes; an empty buffer once a step failed.
        base::DataBuffer finish();
        bool isOk() const { return m_ok; }

    private:
        EVP_CIPHER_CTX* m_cipher = nullptr;
        bool m_ok = true;
        base::DataBuffer m_output;
    };

    // Reads fields back from bytes in memory.
    class Decoder {
    public:
        Decoder(const unsigned char* data, int size) : m_data(data), m_size(size) {}
        int32_t readInt();
        void readString(std::string& target);
        void readDataBuffer(base::DataBuffer& target);
        bool isOk() const { return m_ok; }
        int position() const { return m_position; }
        bool atEnd() const { return m_position == m_size; }

    private:
        // The next field's length, or -1 (and ok false) when it does not fit.
        int64_t readLength();
        const unsigned char* m_data;
        int m_size;
        int m_position = 0;
        bool m_ok = true;
    };

    // Where the stored key lives and where random bytes come from; the
    // default reaches the application's secure store and random source.
    struct KeySource {
        std::function<std::string(const std::string& name)> get;
        std::function<void(const std::string& name, const std::string& value)> set;
        std::function<std::vector<unsigned char>(size_t count)> random;
    };
    static KeySource applicationKeySource();

    // Limits from the options "disk-cache-capacity", "disk-cache-max-pending"
    // and "disk-cache-max-writes", catalog timer 30 s.
    DiskCache();
    explicit DiskCache(KeySource keys);
    ~DiskCache();

    // The cache initialised last, or null.
    static std::shared_ptr<DiskCache> instance();
    static base::Mutex& mutex();
    static base::ConditionVariable& condition();

    // Life cycle (the UI application).
    void configure(int64_t capacity, int64_t maxPending, int32_t maxWrites, int32_t catalogTimer);
    void configureAndInit(int64_t capacity, int64_t maxPending, int32_t maxWrites, int32_t catalogTimer);
    void init();
    void reinit();
    // Stops the thread (queued reads end NotServed), writes a changed
    // catalog while the write budget allows, drops the catalog in memory.
    void shutdown();
    void clear();

    // Configuration, each read under the mutex.
    int64_t capacity();
    int64_t maxPending();
    int32_t maxWrites();
    int32_t catalogTimer();
    std::string directory();

    // Catalog (the caller holds the mutex unless said otherwise).
    Entry* find(const base::DataBuffer& key, int32_t mode);
    // Takes the mutex.
    void remove(const base::DataBuffer& key);
    bool purge(int64_t bytesNeeded, int32_t priority);
    // Takes the mutex; purge(0, 0).
    bool purge();
    int32_t allocateFileNumber();
    std::shared_ptr<Response> readEntry(int32_t fileNumber, int32_t priority, int32_t fileSize,
                                        const base::DataBuffer& key, uint64_t expiration, int32_t insecure);
    std::shared_ptr<Response> readNow(const std::shared_ptr<Request>& request);
    bool writeEntry(const PendingWrite& write);
    void writeCatalog();
    bool readCatalog(bool* signatureError);
    // The records of a catalog payload after its version byte, as stored
    // (no halving); false at the first record that does not fit, with
    // offset where it began.
    static bool parseCatalog(const unsigned char* data, int size, std::vector<Entry>& records, int& offset);
    void countEvent(const char* name);

    // Queueing (take the mutex themselves).
    bool write(int32_t status, const WriteData& response);
    bool read(const std::shared_ptr<Request>& request);

    // Statistics, dump and listing (take the mutex themselves).
    void recordAccess(int32_t kind);
    void resetStatistics();
    void flush();
    void dump(const DumpOptions& options);
    std::list<std::shared_ptr<Response>> list(const ListFilter& filter);

    // Counters and sizes, under the mutex.
    int32_t hits();
    int32_t misses();
    int32_t expiredCount();
    int64_t totalSize();
    int64_t pendingBytes();
    int32_t writeCount();
    int32_t entryCount();
    // The entries' keys from head (evicted first) to tail.
    std::vector<base::DataBuffer> keysInOrder();
    // The entry of a key without touching it, or null (caller holds the mutex).
    const Entry* peek(const base::DataBuffer& key) const;

    // Key handling.
    void loadKey();
    void regenerateKey();
    void dropKey();

    // Files and directories.
    std::string fileName(int32_t fileNumber) const;
    static std::string fileNameIn(const std::string& directory, int32_t fileNumber);
    int64_t writeSignedFile(const base::DataBuffer& payload, const std::string& path,
                            const std::string& what);
    base::DataBuffer readSignedFile(const std::string& path, int64_t expectedSize,
                                    bool* signatureError = nullptr);
    base::DataBuffer readEncryptedFile(const std::string& path, int64_t expectedSize);
    base::DataBuffer encodeEntryPayload(const std::string& url, int32_t status, const Headers& headers,
                                        const base::DataBuffer& body, bool insecure, int reserve, bool* ok);
    int64_t writeEntryFile(int32_t fileNumber, const std::string& url, int32_t status, const Headers& headers,
                           const base::DataBuffer& body, bool insecure, int reserve);
    base::DataBuffer readEntryFile(int32_t fileNumber, int64_t expectedSize, bool insecure);
    static void decodeEntryPayload(const base::DataBuffer& bytes, std::string& url, int32_t& status,
                                   Headers& headers, base::DataBuffer& body);
    static bool makeDirectories(const std::string& path);
    // Never follows a symbolic link: a link inside is removed, not entered.
    static bool removeDirectory(const std::string& path);
    // True when the URL starts with "https://" in any case.
    static bool isSecureUrl(const std::string& url);

    // Stray-file sweep.
    void removeFilesNotInCatalog();
    static void scanDirectory(const std::string& path, std::set<int32_t>& found,
                              const std::vector<int>& digits, uint32_t& highest);

    // The thread, or null (caller holds the mutex).
    DiskCacheThread* thread() const { return m_thread.get(); }

private:
    friend class DiskCacheThread;
    typedef std::list<Entry> EntryList;

    // Links an entry taken out of the list back in behind the last entry
    // whose current priority is not greater.
    void insertByPriority(EntryList& from, EntryList::iterator entry);
    EntryList::iterator removeEntry(EntryList::iterator entry);
    void setDirty();
    struct Keys;
    static std::vector<unsigned char> sign(const Keys& keys, const unsigned char* bytes, size_t length);
    // Removes the entry of a key, untouched, and marks the catalog changed.
    void dropEntry(const base::DataBuffer& key);
    void logEntry(const char* title, const std::shared_ptr<Response>& response);

    KeySource m_keys;
    int64_t m_totalSize = 0;
    int64_t m_capacity = 0;
    int64_t m_maxPending = -1;
    int64_t m_pendingBytes = 0;
    int32_t m_writeCount = 0;
    int32_t m_maxWrites = -1;
    int32_t m_catalogTimer = 30;
    EntryList m_list;
    int32_t m_hits = 0;
    int32_t m_misses = 0;
    int32_t m_expired = 0;
    std::string m_directory;
    std::map<base::DataBuffer, EntryList::iterator> m_entries;
    std::set<int32_t> m_fileNumbers;
    uint32_t m_maxFileNumber = 0;
    std::unique_ptr<DiskCacheThread> m_thread;
    // The stored key and the two keys derived from it, replaced whole so
    // that file work on other threads keeps the keys it started with.
    struct Keys {
        std::vector<unsigned char> stored;
        unsigned char mac[32] = {};
        unsigned char aes[16] = {};
    };
    std::shared_ptr<const Keys> keys() const;
    void setKeys(std::shared_ptr<const Keys> keys);
    std::shared_ptr<const Keys> m_keyState;
};

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
