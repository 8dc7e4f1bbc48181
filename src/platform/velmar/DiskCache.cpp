#include "DiskCache.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "AppConfiguration.h"
#include "Base64.h"
#include "DebugFlags.h"
#include "DiskCacheThread.h"
#include "Instrumentation.h"
#include "Log.h"
#include "Time.h"
#include "TraceArea.h"
#include "Variant.h"
#include "VelmarConfiguration.h"
#include "ZokApplication.h"

namespace quorvex {
namespace application {
namespace velmar {

using base::DataBuffer;
using base::Log;
using base::ScopedMutex;

const char* const DiskCache::kKeyName = "Velmar/DiskCacheKey";

namespace {

const char* const kIntervalName = "velmar.dcache";
const char kMacInfo[] = "velmar diskcache hmac";
const char kAesInfo[] = "velmar diskcache aes";

std::mutex g_currentMutex;
std::weak_ptr<DiskCache> g_current;

void putInt(unsigned char* out, uint32_t value) {
    out[0] = value & 0xff;
    out[1] = (value >> 8) & 0xff;
    out[2] = (value >> 16) & 0xff;
    out[3] = (value >> 24) & 0xff;
}

uint32_t getInt(const unsigned char* in) {
    return uint32_t(in[0]) | uint32_t(in[1]) << 8 | uint32_t(in[2]) << 16 | uint32_t(in[3]) << 24;
}

bool hkdf(const std::vector<unsigned char>& key, const char* info, unsigned char* out, size_t length) {
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    if (!kdf) return false;
    EVP_KDF_CTX* context = EVP_KDF_CTX_new(kdf);
    EVP_KDF_free(kdf);
    if (!context) return false;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>("SHA256"), 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<unsigned char*>(key.data()),
                                          key.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info), std::strlen(info)),
        OSSL_PARAM_construct_end()};
    const bool ok = EVP_KDF_derive(context, out, length, params) == 1;
    EVP_KDF_CTX_free(context);
    return ok;
}

// write() until everything is out; the count written.
int64_t writeAll(int fd, const void* bytes, size_t count) {
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(fd, static_cast<const char*>(bytes) + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += size_t(n);
    }
    return int64_t(done);
}

int64_t readAll(int fd, void* bytes, size_t count) {
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::read(fd, static_cast<char*>(bytes) + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += size_t(n);
    }
    return int64_t(done);
}

std::string keyText(const DataBuffer& key) {
    return key.empty() ? std::string() : key.encode(DataBuffer::Base64).toString();
}

// Deletes everything below an open directory without following links: a
// link is removed like a file, never entered.
bool removeContents(int fd) {
    DIR* dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return false;
    }
    bool ok = true;
    while (struct dirent* item = readdir(dir)) {
        const char* name = item->d_name;
        if (!std::strcmp(name, ".") || !std::strcmp(name, "..")) continue;
        struct stat st;
        if (fstatat(dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            const int child = openat(dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child >= 0) removeContents(child);
            if (unlinkat(dirfd(dir), name, AT_REMOVEDIR) != 0) ok = false;
        } else if (unlinkat(dirfd(dir), name, 0) != 0) {
            ok = false;
        }
    }
    closedir(dir);
    return ok;
}

}  // namespace

// ---- Request

DiskCache::Request::Request(const DataBuffer& key, int32_t mode, const std::string& url)
    : created(base::Time::mono().ms()), key(key), mode(mode), url(url) {}

DiskCache::Request::~Request() = default;

int32_t DiskCache::Request::wait(uint64_t deadline) {
    ScopedMutex lock(mutex);
    while (stateValue == Waiting) {
        if (deadline == 0) {
            condition.wait(&mutex, base::Time());
            continue;
        }
        const uint64_t now = base::Time::mono().ms();
        if (now >= deadline) break;
        condition.wait(&mutex, base::Time(deadline - now));
    }
    return stateValue;
}

void DiskCache::Request::cancel() {
    ScopedMutex lock(mutex);
    cancelled = true;
}

int32_t DiskCache::Request::state() {
    ScopedMutex lock(mutex);
    return stateValue;
}

void DiskCache::Request::settle(int32_t state) {
    ScopedMutex lock(mutex);
    if (stateValue == Waiting) stateValue = state;
    condition.broadcast();
}

// ---- Encoder and Decoder

DiskCache::Encoder::Encoder(const unsigned char* aesKey, int reserve) {
    m_output.reserve(0);
    if (aesKey) {
        unsigned char iv[kIvLength];
        m_cipher = EVP_CIPHER_CTX_new();
        if (!m_cipher || RAND_bytes(iv, sizeof iv) != 1 ||
            EVP_EncryptInit_ex(m_cipher, EVP_aes_128_cbc(), nullptr, aesKey, iv) != 1) {
            m_ok = false;
            return;
        }
        m_output.reserve(reserve > 0 ? reserve + int(kIvLength) + 16 : int(kIvLength) + 16);
        m_output.append(iv, sizeof iv);
        return;
    }
    if (reserve > 0) m_output.reserve(reserve);
}

DiskCache::Encoder::~Encoder() {
    if (m_cipher) EVP_CIPHER_CTX_free(m_cipher);
}

void DiskCache::Encoder::write(const void* bytes, int count) {
    if (!m_ok || count < 0) return;
    if (!m_cipher) {
        if (count) m_output.append(bytes, count);
        return;
    }
    const int size = m_output.size();
    if (int64_t(size) + count + 16 > INT_MAX) {
        m_ok = false;
        return;
    }
    if (m_output.capacity() < size + count + 16) m_output.reserve(size + count + 16 + (size + count) / 2);
    int produced = 0;
    const int result = EVP_EncryptUpdate(m_cipher, m_output.data() + size, &produced,
                                         static_cast<const unsigned char*>(bytes), count);
    if (result == 1 || (produced == 0 && count < 16)) {
        m_output.setSize(size + produced);
    } else {
        m_ok = false;
    }
}

void DiskCache::Encoder::writeInt(int32_t value) {
    unsigned char bytes[4];
    putInt(bytes, uint32_t(value));
    write(bytes, 4);
}

void DiskCache::Encoder::writeString(const std::string& value) {
    if (value.size() > size_t(INT_MAX)) {
        m_ok = false;
        return;
    }
    writeInt(int32_t(value.size()));
    if (!value.empty()) write(value.data(), int(value.size()));
}

void DiskCache::Encoder::writeDataBuffer(const DataBuffer& value) {
    writeInt(value.size());
    if (value.size()) write(value.data(), value.size());
}

DataBuffer DiskCache::Encoder::finish() {
    if (!m_ok) return DataBuffer();
    if (m_cipher) {
        const int size = m_output.size();
        if (m_output.capacity() < size + 16) m_output.reserve(size + 16);
        int produced = 0;
        if (EVP_EncryptFinal_ex(m_cipher, m_output.data() + size, &produced) != 1) {
            m_ok = false;
            return DataBuffer();
        }
        m_output.setSize(size + produced);
    }
    return m_output;
}

int64_t DiskCache::Decoder::readLength() {
    if (!m_ok) return -1;
    if (m_size - m_position < 4) {
        m_ok = false;
        return -1;
    }
    const uint32_t value = getInt(m_data + m_position);
    m_position += 4;
    return value;
}

int32_t DiskCache::Decoder::readInt() {
    const int64_t value = readLength();
    return value < 0 ? 0 : int32_t(uint32_t(value));
}

void DiskCache::Decoder::readString(std::string& target) {
    const int64_t length = readLength();
    if (length <= 0) return;
    if (length > m_size - m_position) {
        m_ok = false;
        return;
    }
    target.assign(reinterpret_cast<const char*>(m_data + m_position), size_t(length));
    m_position += int(length);
}

void DiskCache::Decoder::readDataBuffer(DataBuffer& target) {
    const int64_t length = readLength();
    if (length <= 0) return;
    if (length > m_size - m_position) {
        m_ok = false;
        return;
    }
    target.append(m_data + m_position, int(length));
    m_position += int(length);
}

// ---- Construction and process-wide state

int64_t DiskCache::PendingWrite::estimate(const std::string& url, const Headers& headers,
                                          const DataBuffer& body) {
    int64_t size = 68 + 16 + int64_t(url.size()) + body.size();
    for (const auto& header : headers) size += int64_t(header.first.size() + header.second.size()) + 8;
    return size;
}

DiskCache::KeySource DiskCache::applicationKeySource() {
    KeySource source;
    source.get = [](const std::string& name) {
        ZokApplication* app = ZokApplication::instance();
        return app ? app->secureStoreGet(name) : std::string();
    };
    source.set = [](const std::string& name, const std::string& value) {
        if (ZokApplication* app = ZokApplication::instance()) app->secureStoreSet(name, value);
    };
    source.random = [](size_t count) {
        if (ZokApplication* app = ZokApplication::instance()) return app->randomBytes(count);
        std::vector<unsigned char> bytes(count);
        if (RAND_bytes(bytes.data(), int(count)) != 1) bytes.clear();
        return bytes;
    };
    return source;
}

DiskCache::DiskCache() : DiskCache(applicationKeySource()) {}

DiskCache::DiskCache(KeySource keys)
    : m_keys(std::move(keys)),
      m_capacity(VelmarConfiguration::values.diskCacheCapacity),
      m_maxPending(VelmarConfiguration::values.diskCacheMaxPending),
      m_maxWrites(VelmarConfiguration::values.diskCacheMaxWrites) {}

DiskCache::~DiskCache() {
    std::unique_ptr<DiskCacheThread> thread;
    {
        ScopedMutex lock(mutex());
        thread.swap(m_thread);
        if (thread) thread->m_flags |= DiskCacheThread::Stop;
        condition().broadcast();
    }
    if (!thread) return;
    if (base::Thread::CurrentThreadId() == thread->GetThreadId()) {
        // The thread let go of the last reference: it cannot join itself.
        thread.release();
        return;
    }
    thread->Wait(base::Time());
}

std::shared_ptr<DiskCache> DiskCache::instance() {
    std::lock_guard<std::mutex> lock(g_currentMutex);
    return g_current.lock();
}

base::Mutex& DiskCache::mutex() {
    static base::Mutex mutex(MutexRank_VelmarDiskCache, "VelmarDiskCache");
    return mutex;
}

base::ConditionVariable& DiskCache::condition() {
    static base::ConditionVariable condition;
    return condition;
}

std::shared_ptr<const DiskCache::Keys> DiskCache::keys() const {
    return std::atomic_load(&m_keyState);
}

void DiskCache::setKeys(std::shared_ptr<const Keys> keys) {
    std::atomic_store(&m_keyState, std::move(keys));
}

// ---- Key handling

void DiskCache::loadKey() {
    std::vector<unsigned char> key;
    const std::string text = m_keys.get ? m_keys.get(kKeyName) : std::string();
    if (!text.empty()) key = base::Base64::decodeBytes(std::vector<unsigned char>(text.begin(), text.end()));
    if (key.size() != kKeyLength) {
        if (!key.empty())
            Log::error(TRACE_VELMAR_DISK_CACHE, "Invalid key loaded from system configuration (%zu vs %d)",
                       key.size(), int(kKeyLength));
        regenerateKey();
        return;
    }
    auto keys = std::make_shared<Keys>();
    keys->stored = key;
    if (!hkdf(key, kMacInfo, keys->mac, sizeof keys->mac) ||
        !hkdf(key, kAesInfo, keys->aes, sizeof keys->aes)) {
        Log::error(TRACE_VELMAR_DISK_CACHE, "Couldn't derive the disk cache keys");
        setKeys(nullptr);
        return;
    }
    setKeys(keys);
}

void DiskCache::regenerateKey() {
    std::vector<unsigned char> key = m_keys.random ? m_keys.random(kKeyLength) : std::vector<unsigned char>();
    if (key.size() != kKeyLength) {
        setKeys(nullptr);
        return;
    }
    if (m_keys.set) m_keys.set(kKeyName, base::Base64::encode(std::string(key.begin(), key.end())));
    auto keys = std::make_shared<Keys>();
    keys->stored = key;
    if (!hkdf(key, kMacInfo, keys->mac, sizeof keys->mac) ||
        !hkdf(key, kAesInfo, keys->aes, sizeof keys->aes)) {
        setKeys(nullptr);
        return;
    }
    setKeys(keys);
}

void DiskCache::dropKey() {
    setKeys(nullptr);
}

std::vector<unsigned char> DiskCache::sign(const Keys& keys, const unsigned char* bytes, size_t length) {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int macLength = 0;
    static const unsigned char empty = 0;
    if (!HMAC(EVP_sha256(), keys.mac, sizeof keys.mac, bytes ? bytes : &empty, length, mac, &macLength))
        return std::vector<unsigned char>();
    return std::vector<unsigned char>(mac, mac + macLength);
}

// ---- Files and directories

bool DiskCache::isSecureUrl(const std::string& url) {
    return url.size() >= 8 && strncasecmp(url.c_str(), "https://", 8) == 0;
}

std::string DiskCache::fileNameIn(const std::string& directory, int32_t fileNumber) {
    std::vector<int> digits;
    int32_t number = fileNumber;
    do {
        digits.push_back(number % 25);
        number /= 25;
    } while (number > 0);
    if (digits.size() < 2) digits.push_back(0);
    std::string name = directory;
    char part[8];
    for (size_t i = digits.size(); i-- > 0;) {
        const char* format = i == digits.size() - 1 ? "%02x_" : (i == 0 ? "/%02x" : "/%02x_");
        std::snprintf(part, sizeof part, format, unsigned(digits[i]) & 0xff);
        name += part;
    }
    return name;
}

std::string DiskCache::fileName(int32_t fileNumber) const {
    return fileNameIn(m_directory, fileNumber);
}

int64_t DiskCache::writeSignedFile(const DataBuffer& payload, const std::string& path,
                                   const std::string& what) {
    const std::shared_ptr<const Keys> keyState = keys();
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        Log::warn(TRACE_VELMAR_DISK_CACHE, "Failed to open %s for writing (%s)", path.c_str(), what.c_str());
        return -1;
    }
    std::vector<unsigned char> signature;
    if (keyState) signature = sign(*keyState, payload.data(), size_t(payload.size()));
    unsigned char length[4];
    putInt(length, uint32_t(signature.size()));
    struct Item {
        const char* name;
        const void* bytes;
        size_t count;
    };
    const Item items[] = {{"signature size", length, 4},
                          {"signature", signature.data(), signature.size()},
                          {"data", payload.data(), size_t(payload.size())}};
    bool failed = signature.empty();
    for (const Item& item : items) {
        if (failed) break;
        if (!item.bytes && item.count == 0) continue;
        const int64_t written = writeAll(fd, item.bytes, item.count);
        if (written != int64_t(item.count)) {
            Log::warn(TRACE_VELMAR_DISK_CACHE,
                      "Write failure %s for %s (%s). Wanted to write %d bytes, got %d", item.name,
                      path.c_str(), what.c_str(), int(item.count), int(written));
            failed = true;
        }
    }
    if (failed) {
        close(fd);
        unlink(path.c_str());
        return -1;
    }
    const off_t size = lseek(fd, 0, SEEK_CUR);
    close(fd);
    return size;
}

DataBuffer DiskCache::readSignedFile(const std::string& path, int64_t expectedSize, bool* signatureError) {
    if (signatureError) *signatureError = false;
    const char* name = path.c_str();
    const int fd = open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return DataBuffer();
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};

    unsigned char word[4];
    const bool haveLength = readAll(fd, word, 4) == 4;
    const uint32_t length = haveLength ? getInt(word) : 0;
    if (!haveLength || length > uint32_t(kMaxSignatureLength)) {
        Log::warn(TRACE_VELMAR_DISK_CACHE, "Invalid signature size for file %s (%d)", name, int(length));
        return DataBuffer();
    }
    unsigned char stored[kMaxSignatureLength];
    if (length == 0 || readAll(fd, stored, length) != int64_t(length)) {
        Log::warn(TRACE_VELMAR_DISK_CACHE, "Can't read signature for file %s %d", name, int(length));
        return DataBuffer();
    }
    const off_t size = lseek(fd, 0, SEEK_END);
    if (size < 0) {
        Log::warn(TRACE_VELMAR_DISK_CACHE, "Can't seek to end of file %s", name);
        return DataBuffer();
    }
    if (size > kMaxFileSize) {
        Log::warn(TRACE_VELMAR_DISK_CACHE, "File too big %s errno: %ld", name, long(size));
        return DataBuffer();
    }
    if (expectedSize != -1 && expectedSize != size) {
        Log::warn(TRACE_VELMAR_DISK_CACHE, "Invalid size, expected %d, got %ld for file %s",
                  int(expectedSize), long(size), name);
        return DataBuffer();
    }
    if (lseek(fd, off_t(4 + length), SEEK_SET) < 0) {
        Log::warn(TRACE_VELMAR_DISK_CACHE, "Can't seek to end of signature for file %s %d", name,
                  int(4 + length));
        return DataBuffer();
    }
    const int64_t count = int64_t(size) - 4 - length;
    DataBuffer payload;
    if (count > 0) {
        payload.reserve(int(count));
        const int64_t got = readAll(fd, payload.data(), size_t(count));
        if (got == count) payload.setSize(int(count));
    }
    if (count <= 0 || payload.size() != count) {
        Log::warn(TRACE_VELMAR_DISK_CACHE, "Can't read data from file %s %d", name,
                  int(count > 0 ? count : 0));
        return DataBuffer();
    }
    const std::shared_ptr<const Keys> keyState = keys();
    const std::vector<unsigned char> computed =
        keyState ? sign(*keyState, payload.data(), size_t(count)) : std::vector<unsigned char>();
    if (computed.size() != length || CRYPTO_memcmp(computed.data(), stored, length) != 0) {
        Log::warn(TRACE_VELMAR_DISK_CACHE, "Invalid hmac for file %s (%d/%d)", name, int(computed.size()),
                  int(length));
        if (signatureError) *signatureError = true;
        return DataBuffer();
    }
    return payload;
}

DataBuffer DiskCache::readEncryptedFile(const std::string& path, int64_t expectedSize) {
    const DataBuffer payload = readSignedFile(path, expectedSize);
    const char* name = path.c_str();
    if (payload.empty()) {
        Log::warn(TRACE_VELMAR_DISK_CACHE, "Couldn't read encrypted data file %s", name);
        return DataBuffer();
    }
    const std::shared_ptr<const Keys> keyState = keys();
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    const int init =
        context && keyState && payload.size() >= int(kIvLength)
            ? EVP_DecryptInit_ex(context, EVP_aes_128_cbc(), nullptr, keyState->aes, payload.data())
            : 0;
    if (init != 1) {
        Log::warn(TRACE_VELMAR_DISK_CACHE, "Unable to initialize EVP when decrypting file %s %d", name, init);
        if (context) EVP_CIPHER_CTX_free(context);
        return DataBuffer();
    }
    const unsigned char* cipherText = payload.data() + kIvLength;
    const int cipherSize = payload.size() - int(kIvLength);
    DataBuffer plain;
    plain.reserve(cipherSize + 16);
    int produced = 0;
    const int update = EVP_DecryptUpdate(context, plain.data(), &produced, cipherText, cipherSize);
    if (update != 1 && !(produced == 0 && cipherSize < 16)) {
        Log::warn(TRACE_VELMAR_DISK_CACHE, "Couldn't decrypt file %s (%d bytes) (update)", name,
                  payload.size());
        EVP_CIPHER_CTX_free(context);
        return DataBuffer();
    }
    int last = 0;
    if (EVP_DecryptFinal_ex(context, plain.data() + produced, &last) != 1) {
        Log::warn(TRACE_VELMAR_DISK_CACHE, "Couldn't decrypt file %s (%d bytes) (final)", name,
                  payload.size());
        EVP_CIPHER_CTX_free(context);
        return DataBuffer();
    }
    EVP_CIPHER_CTX_free(context);
    plain.setSize(produced + last);
    return plain;
}

DataBuffer DiskCache::encodeEntryPayload(const std::string& url, int32_t status, const Headers& headers,
                                         const DataBuffer& body, bool insecure, int reserve, bool* ok) {
    const std::shared_ptr<const Keys> keyState = keys();
    if (!insecure && !keyState) {
        if (ok) *ok = false;
        return DataBuffer();
    }
    Encoder encoder(insecure ? nullptr : keyState->aes, reserve);
    encoder.writeString(url);
    encoder.writeInt(status);
    encoder.writeInt(int32_t(headers.size()));
    for (const auto& header : headers) {
        encoder.writeString(header.first);
        encoder.writeString(header.second);
    }
    encoder.writeDataBuffer(body);
    DataBuffer payload = encoder.finish();
    if (ok) *ok = encoder.isOk();
    return payload;
}

int64_t DiskCache::writeEntryFile(int32_t fileNumber, const std::string& url, int32_t status,
                                  const Headers& headers, const DataBuffer& body, bool insecure,
                                  int reserve) {
    const std::string name = fileName(fileNumber);
    makeDirectories(name.substr(0, name.rfind('/')));
    bool ok = false;
    const DataBuffer payload = encodeEntryPayload(url, status, headers, body, insecure, reserve, &ok);
    if (!ok) return -1;
    return writeSignedFile(payload, name, url);
}

DataBuffer DiskCache::readEntryFile(int32_t fileNumber, int64_t expectedSize, bool insecure) {
    const std::string name = fileName(fileNumber);
    return insecure ? readSignedFile(name, expectedSize) : readEncryptedFile(name, expectedSize);
}

void DiskCache::decodeEntryPayload(const DataBuffer& bytes, std::string& url, int32_t& status,
                                   Headers& headers, DataBuffer& body) {
    Decoder decoder(bytes.data(), bytes.size());
    decoder.readString(url);
    if (!decoder.isOk()) return;
    const int remaining = bytes.size() - decoder.position();
    if (remaining < 4) return;
    status = decoder.readInt();
    if (bytes.size() - decoder.position() < 4) return;
    const uint32_t count = uint32_t(decoder.readInt());
    // Each header takes at least its two lengths: a count beyond what the
    // rest could hold comes from a damaged payload and must not size the list.
    const uint32_t fits = uint32_t(bytes.size() - decoder.position()) / 8;
    headers.assign(count < fits ? count : fits, std::make_pair(std::string(), std::string()));
    for (auto& header : headers) {
        decoder.readString(header.first);
        if (decoder.isOk()) decoder.readString(header.second);
        if (!decoder.isOk()) return;
    }
    if (count > fits) return;
    if (bytes.size() - decoder.position() < 4) return;
    decoder.readDataBuffer(body);
}

bool DiskCache::makeDirectories(const std::string& path) {
    struct stat st;
    if (!path.empty() && stat(path.c_str(), &st) == 0) return true;
    if (path.empty() || path.size() > 4095) return false;
    std::string full = path;
    if (full.back() != '/') full += '/';
    for (size_t slash = full.find('/', 1); slash != std::string::npos; slash = full.find('/', slash + 1)) {
        const std::string part = full.substr(0, slash);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST && errno != EISDIR) return false;
    }
    return true;
}

bool DiskCache::removeDirectory(const std::string& path) {
    std::string name = path;
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    const int fd = open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return true;
    removeContents(fd);
    return rmdir(name.c_str()) == 0;
}

// ---- Stray files

void DiskCache::scanDirectory(const std::string& path, std::set<int32_t>& found,
                              const std::vector<int>& digits, uint32_t& highest) {
    DIR* dir = opendir(path.c_str());
    if (!dir) return;
    auto hexValue = [](const char* text, int& value) {
        if (!std::isxdigit(static_cast<unsigned char>(text[0])) ||
            !std::isxdigit(static_cast<unsigned char>(text[1])))
            return false;
        char digits[3] = {text[0], text[1], 0};
        value = int(std::strtol(digits, nullptr, 16));
        return value <= 25;
    };
    while (struct dirent* item = readdir(dir)) {
        const char* name = item->d_name;
        const size_t length = std::strlen(name);
        int value = 0;
        if (length == 3 && name[2] == '_' && hexValue(name, value)) {
            struct stat st;
            if (fstatat(dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) continue;
            std::vector<int> inner = digits;
            inner.push_back(value);
            scanDirectory(path + (path.empty() || path.back() != '/' ? "/" : "") + name + "/", found, inner,
                          highest);
        } else if (length == 2 && hexValue(name, value)) {
            uint64_t number = 0;
            for (int digit : digits) number = number * 25 + uint64_t(digit);
            number = number * 25 + uint64_t(value);
            if (number == 0 || number > uint64_t(INT32_MAX)) continue;
            found.insert(int32_t(number));
            if (number > highest) highest = uint32_t(number);
        }
    }
    closedir(dir);
}

void DiskCache::removeFilesNotInCatalog() {
    std::string directory;
    {
        ScopedMutex lock(mutex());
        directory = m_directory;
    }
    if (directory.empty()) return;
    std::set<int32_t> found;
    uint32_t highest = 0;
    scanDirectory(directory, found, std::vector<int>(), highest);
    if (found.empty()) return;
    {
        ScopedMutex lock(mutex());
        for (const Entry& entry : m_list) found.erase(entry.fileNumber);
        if (highest > m_maxFileNumber) m_maxFileNumber = highest;
    }
    for (int32_t number : found) {
        const std::string name = fileNameIn(directory, number);
        const int result = unlink(name.c_str());
        Log::info(TRACE_VELMAR_DISK_CACHE, "Removed file not in catalog %d %s %d", number, name.c_str(),
                  result);
    }
}

// ---- Catalog

void DiskCache::insertByPriority(EntryList& from, EntryList::iterator entry) {
    auto position = m_list.end();
    while (position != m_list.begin()) {
        auto before = std::prev(position);
        if (before->currentPriority <= entry->currentPriority) break;
        position = before;
    }
    m_list.splice(position, from, entry);
}

DiskCache::EntryList::iterator DiskCache::removeEntry(EntryList::iterator entry) {
    m_fileNumbers.erase(entry->fileNumber);
    unlink(fileName(entry->fileNumber).c_str());
    m_entries.erase(entry->key);
    m_totalSize -= entry->fileSize;
    return m_list.erase(entry);
}

void DiskCache::setDirty() {
    if (m_thread) m_thread->setFlag(DiskCacheThread::CatalogDirty);
}

void DiskCache::dropEntry(const DataBuffer& key) {
    ScopedMutex lock(mutex());
    auto found = m_entries.find(key);
    if (found == m_entries.end()) return;
    removeEntry(found->second);
    setDirty();
}

DiskCache::Entry* DiskCache::find(const DataBuffer& key, int32_t mode) {
    ScopedMutex lock(mutex());
    if (m_capacity == 0) return nullptr;
    auto found = m_entries.find(key);
    if (found == m_entries.end()) return nullptr;
    Entry& entry = *found->second;
    if (mode != AnyData && entry.insecure != mode && AppConfiguration::urlFilter &&
        !DebugFlags::testNetworkSecure) {
        Log::error(TRACE_VELMAR_DISK_CACHE, "Blocked secure request for insecure data in disk cache %s",
                   keyText(key).c_str());
        return nullptr;
    }
    if (m_maxWrites != -1 && m_writeCount >= m_maxWrites) return &entry;
    entry.currentPriority = entry.priority;
    EntryList moving;
    moving.splice(moving.begin(), m_list, found->second);
    insertByPriority(moving, moving.begin());
    setDirty();
    return &entry;
}

const DiskCache::Entry* DiskCache::peek(const DataBuffer& key) const {
    auto found = m_entries.find(key);
    return found == m_entries.end() ? nullptr : &*found->second;
}

void DiskCache::remove(const DataBuffer& key) {
    ScopedMutex lock(mutex());
    if (!find(key, AnyData)) return;
    dropEntry(key);
}

bool DiskCache::purge() {
    ScopedMutex lock(mutex());
    return purge(0, 0);
}

bool DiskCache::purge(int64_t bytesNeeded, int32_t priority) {
    ScopedMutex lock(mutex());
    if (m_capacity < bytesNeeded) return false;
    if (m_list.empty()) return true;
    if (m_totalSize + bytesNeeded <= m_capacity) return true;
    const int64_t before = m_totalSize;
    int purged = 0;
    bool result = true;
    while (!m_list.empty()) {
        if (bytesNeeded != 0 && m_list.front().priority > priority) {
            result = false;
            break;
        }
        removeEntry(m_list.begin());
        ++purged;
        if (m_totalSize + bytesNeeded <= m_capacity) break;
    }
    if (purged == 0) return result;
    setDirty();
    countEvent("purge");
    base::Variant value;
    value["size"] = base::Variant(static_cast<long long>(m_totalSize));
    value["count"] = base::Variant(static_cast<long long>(m_list.size()));
    value["purgedCount"] = base::Variant(static_cast<long long>(purged));
    value["purgedSize"] = base::Variant(static_cast<long long>(before - m_totalSize));
    zoklog::Instrumentation::switchedEvent("velmar.dcache.purge", value);
    Log::info(TRACE_VELMAR_DISK_CACHE, "ResourceCache:purged %d/%d (%d/%d) [%d]", purged,
              int(before - m_totalSize), int(m_list.size()), int(m_totalSize), int(m_capacity));
    return result;
}

int32_t DiskCache::allocateFileNumber() {
    ScopedMutex lock(mutex());
    // File numbers are positive 32-bit values: after the largest comes 1.
    uint32_t number = m_maxFileNumber > uint32_t(INT32_MAX) ? 0 : m_maxFileNumber;
    do {
        number = number >= uint32_t(INT32_MAX) ? 1 : number + 1;
    } while (m_fileNumbers.count(int32_t(number)));
    m_fileNumbers.insert(int32_t(number));
    return int32_t(number);
}

std::shared_ptr<DiskCache::Response> DiskCache::readEntry(int32_t fileNumber, int32_t priority,
                                                          int32_t fileSize, const DataBuffer& key,
                                                          uint64_t expiration, int32_t insecure) {
    const DataBuffer payload = readEntryFile(fileNumber, fileSize, insecure != 0);
    if (payload.empty()) {
        Log::warn(TRACE_VELMAR_DISK_CACHE, "Could not read file %s %d", fileName(fileNumber).c_str(),
                  insecure);
        return nullptr;
    }
    auto response = std::make_shared<Response>();
    response->fileNumber = fileNumber;
    response->fileSize = fileSize;
    response->priority = priority;
    response->key = key;
    response->expiration = expiration;
    response->insecure = insecure;
    decodeEntryPayload(payload, response->url, response->status, response->headers, response->data);
    return response;
}

std::shared_ptr<DiskCache::Response> DiskCache::readNow(const std::shared_ptr<Request>& request) {
    Entry copy;
    {
        ScopedMutex lock(mutex());
        const Entry* entry = find(request->key, request->mode);
        if (!entry) return nullptr;
        copy = *entry;
    }
    std::shared_ptr<Response> response = readEntry(copy.fileNumber, copy.currentPriority, copy.fileSize,
                                                   copy.key, copy.expiration, copy.insecure);
    if (!response) dropEntry(request->key);
    return response;
}

bool DiskCache::writeEntry(const PendingWrite& write) {
    ScopedMutex lock(mutex());
    Entry entry;
    auto found = m_entries.find(write.key);
    if (found == m_entries.end()) {
        if (!purge(write.size, write.priority)) {
            m_pendingBytes -= write.size;
            return false;
        }
        entry.key = write.key;
        entry.fileNumber = allocateFileNumber();
    } else {
        entry = *found->second;
        m_totalSize -= entry.fileSize;
        m_list.erase(found->second);
        m_entries.erase(found);
        if (!purge(write.size - entry.fileSize, write.priority)) {
            m_pendingBytes -= write.size;
            setDirty();
            return false;
        }
    }
    entry.written = true;
    lock.unlock();

    if (write.url.empty()) Log::error(TRACE_VELMAR_DISK_CACHE, "No URL specified in: %d", entry.fileNumber);
    entry.insecure = write.insecure;
    entry.expiration = write.expiration;
    entry.priority = entry.currentPriority = write.priority;
    const int reserve = write.size > INT_MAX - 64 ? 0 : int(write.size);
    const int64_t size = writeEntryFile(entry.fileNumber, write.url, write.status, write.headers, write.body,
                                        entry.insecure != 0, reserve);

    ScopedMutex relock(mutex());
    m_pendingBytes -= write.size;
    if (size < 0) {
        m_fileNumbers.erase(entry.fileNumber);
        return false;
    }
    entry.fileSize = int32_t(size);
    // A clear while the file was written empties the number set: the number
    // must stay taken while its file is named.
    m_fileNumbers.insert(entry.fileNumber);
    EntryList adding;
    adding.push_back(entry);
    auto added = adding.begin();
    insertByPriority(adding, added);
    m_entries[entry.key] = added;
    m_totalSize += entry.fileSize;
    // A catalog written while the file was written does not name it yet.
    setDirty();
    purge(0, 0);
    countEvent("writeEntry");
    return true;
}

bool DiskCache::parseCatalog(const unsigned char* data, int size, std::vector<Entry>& records, int& offset) {
    while (offset < size) {
        const int remaining = size - offset;
        if (remaining < 4) return false;
        const uint32_t keyLength = getInt(data + offset);
        if (uint64_t(keyLength) + 24 > uint64_t(remaining - 4)) return false;
        const unsigned char* at = data + offset + 4;
        Entry entry;
        if (keyLength) entry.key = DataBuffer(at, int(keyLength));
        at += keyLength;
        entry.fileNumber = int32_t(getInt(at));
        entry.fileSize = int32_t(getInt(at + 4));
        entry.priority = int32_t(getInt(at + 8));
        entry.currentPriority = int32_t(getInt(at + 12));
        entry.expiration = uint64_t(getInt(at + 16)) * 1000;
        entry.insecure = int32_t(getInt(at + 20));
        records.push_back(entry);
        offset += 4 + int(keyLength) + 24;
    }
    return true;
}

bool DiskCache::readCatalog(bool* signatureError) {
    ScopedMutex lock(mutex());
    if (signatureError) *signatureError = false;
    if (m_capacity == 0) return true;
    const DataBuffer payload = readSignedFile(m_directory + "catalog", -1, signatureError);
    if (payload.empty()) return false;
    if (payload.data()[0] != kCatalogVersion) {
        Log::warn(TRACE_VELMAR_DISK_CACHE, "Invalid catalog version (expected %d, got %d)", kCatalogVersion,
                  int(payload.data()[0]));
        return false;
    }
    std::vector<Entry> records;
    int offset = 1;
    const bool complete = parseCatalog(payload.data(), payload.size(), records, offset);
    for (Entry& entry : records) {
        if (entry.currentPriority != 0) entry.currentPriority /= 2;
        entry.written = false;
        if (entry.fileNumber <= 0 || entry.fileSize < 0) {
            Log::error(TRACE_VELMAR_DISK_CACHE, "Invalid record in catalog (%d/%d)", entry.fileNumber,
                       entry.fileSize);
            continue;
        }
        const std::string name = fileName(entry.fileNumber);
        struct stat st;
        if (stat(name.c_str(), &st) != 0) {
            Log::info(TRACE_VELMAR_DISK_CACHE, "%s is missing", name.c_str());
            continue;
        }
        int kind = 0;
        if (m_fileNumbers.count(entry.fileNumber)) {
            kind = 1;
        } else {
            m_fileNumbers.insert(entry.fileNumber);
            if (m_entries.count(entry.key)) kind = 2;
        }
        if (kind) {
            Log::error(TRACE_VELMAR_DISK_CACHE, "Error %d (%s) is already in the catalog (%d)",
                       entry.fileNumber, name.c_str(), kind);
            auto previous = m_entries.find(entry.key);
            if (previous != m_entries.end()) {
                const Entry& old = *previous->second;
                logEntry("Previous", readEntry(old.fileNumber, old.currentPriority, old.fileSize, old.key,
                                               old.expiration, old.insecure));
            }
            logEntry("New", readEntry(entry.fileNumber, entry.currentPriority, entry.fileSize, entry.key,
                                      entry.expiration, entry.insecure));
            continue;
        }
        m_list.push_back(entry);
        m_entries[entry.key] = std::prev(m_list.end());
        m_totalSize += entry.fileSize;
        if (uint32_t(entry.fileNumber) > m_maxFileNumber) m_maxFileNumber = uint32_t(entry.fileNumber);
    }
    if (!complete) {
        Log::error(TRACE_VELMAR_DISK_CACHE, "Parse error in catalog %d/%d/%d", 0, offset, payload.size());
        return false;
    }
    return true;
}

void DiskCache::logEntry(const char* title, const std::shared_ptr<Response>& response) {
    if (!response) return;
    std::string headers;
    for (const auto& header : response->headers) headers += "  " + header.first + ": " + header.second + "\n";
    Log::error(TRACE_VELMAR_DISK_CACHE,
               "%s:\nUrl: %s\nStatusCode: %d\nExpiration: %s\nResponseHeaders:\n%s\nResponseData:\n%s", title,
               response->url.c_str(), response->status,
               base::Time(response->expiration).calendarTimeText().c_str(), headers.c_str(),
               response->data.toString().c_str());
}

void DiskCache::writeCatalog() {
    const std::string directory = this->directory();
    if (!makeDirectories(directory)) {
        Log::warn(TRACE_VELMAR_DISK_CACHE, "Cache could not be created %s", directory.c_str());
        clear();
        return;
    }
    auto encode = [this](bool& ok) {
        ScopedMutex lock(mutex());
        Encoder encoder(nullptr, int(m_list.size() * 64 + 1));
        const unsigned char version = kCatalogVersion;
        encoder.write(&version, 1);
        for (const Entry& entry : m_list) {
            encoder.writeDataBuffer(entry.key);
            encoder.writeInt(entry.fileNumber);
            encoder.writeInt(entry.fileSize);
            encoder.writeInt(entry.priority);
            encoder.writeInt(entry.currentPriority);
            encoder.writeInt(int32_t(uint32_t(entry.expiration / 1000)));
            encoder.writeInt(entry.insecure);
        }
        DataBuffer payload = encoder.finish();
        ok = encoder.isOk();
        return payload;
    };
    {
        ScopedMutex lock(mutex());
        if (m_list.empty()) {
            clear();
            return;
        }
    }
    bool ok = false;
    DataBuffer payload = encode(ok);
    if (!ok) {
        Log::error(TRACE_VELMAR_DISK_CACHE, "Couldn't encode catalog");
        clear();
        return;
    }
    const std::string path = directory + "catalog";
    if (writeSignedFile(payload, path, "catalog") >= 0) return;
    {
        ScopedMutex lock(mutex());
        int64_t freed = 0;
        while (!m_list.empty() && freed < payload.size()) {
            freed += m_list.front().fileSize;
            removeEntry(m_list.begin());
        }
    }
    payload = encode(ok);
    if (ok && writeSignedFile(payload, path, "catalog") >= 0) {
        countEvent("writeCatalog");
        return;
    }
    clear();
}

void DiskCache::countEvent(const char* name) {
    zoklog::Instrumentation::intervalCount(kIntervalName, name, 1);
}

// ---- Life cycle

void DiskCache::configure(int64_t capacity, int64_t maxPending, int32_t maxWrites, int32_t catalogTimer) {
    ScopedMutex lock(mutex());
    const int64_t previous = m_capacity;
    m_maxPending = maxPending;
    m_maxWrites = maxWrites;
    m_catalogTimer = catalogTimer;
    m_capacity = capacity;
    if (capacity == 0)
        clear();
    else if (capacity < previous)
        purge(0, 0);
}

void DiskCache::configureAndInit(int64_t capacity, int64_t maxPending, int32_t maxWrites,
                                 int32_t catalogTimer) {
    configure(capacity, maxPending, maxWrites, catalogTimer);
    init();
}

void DiskCache::init() {
    ScopedMutex lock(mutex());
    loadKey();
    m_directory = VelmarConfiguration::values.diskCachePath + "/diskcache/";
    bool signatureError = false;
    if (!readCatalog(&signatureError)) {
        clear();
        if (signatureError) {
            Log::error(TRACE_VELMAR_DISK_CACHE, "Got signature error when loading catalog, regenerating key");
            regenerateKey();
        }
    }
    zoklog::Instrumentation::intervalStart(kIntervalName, base::Variant(), 120, true);
    {
        std::lock_guard<std::mutex> current(g_currentMutex);
        g_current = shared_from_this();
    }
    if (!m_thread) {
        m_thread.reset(new DiskCacheThread());
        m_thread->Start();
    }
    purge(0, 0);
}

void DiskCache::reinit() {
    ScopedMutex lock(mutex());
    clear();
    dropKey();
    init();
}

void DiskCache::shutdown() {
    uint32_t flags = 0;
    DiskCacheThread* thread = nullptr;
    {
        ScopedMutex lock(mutex());
        thread = m_thread.get();
        if (thread) {
            flags = thread->m_flags;
            thread->m_flags |= DiskCacheThread::Stop;
        }
        condition().broadcast();
    }
    if (thread) thread->Wait(base::Time());
    std::unique_ptr<DiskCacheThread> ended;
    {
        ScopedMutex lock(mutex());
        if ((flags & DiskCacheThread::CatalogDirty) && (m_maxWrites == -1 || m_maxWrites > m_writeCount)) {
            ++m_writeCount;
            writeCatalog();
        }
        m_list.clear();
        m_entries.clear();
        m_fileNumbers.clear();
        m_totalSize = 0;
        // Writes still queued are dropped with the thread.
        if (m_thread)
            for (const auto& write : m_thread->m_writes) m_pendingBytes -= write->size;
        ended.swap(m_thread);
    }
    // Reads queued after the thread ended are released too.
    ended.reset();
}

void DiskCache::clear() {
    ScopedMutex lock(mutex());
    const size_t count = m_list.size();
    const int64_t size = m_totalSize;
    m_hits = m_misses = m_expired = 0;
    m_list.clear();
    m_entries.clear();
    m_fileNumbers.clear();
    m_maxFileNumber = 0;
    m_totalSize = 0;
    if (!m_directory.empty() && removeDirectory(m_directory))
        Log::info(TRACE_VELMAR_DISK_CACHE, "DiskCache:cleared (%d entries) %d of %d bytes", int(count),
                  int(size), int(m_capacity));
    if (m_thread) m_thread->clearFlags();
}

// ---- Configuration and counters

#define ZV_LOCKED_GETTER(type, name, field) \
    type DiskCache::name() {                \
        ScopedMutex lock(mutex());          \
        return field;                       \
    }
ZV_LOCKED_GETTER(int64_t, capacity, m_capacity)
ZV_LOCKED_GETTER(int64_t, maxPending, m_maxPending)
ZV_LOCKED_GETTER(int32_t, maxWrites, m_maxWrites)
ZV_LOCKED_GETTER(int32_t, catalogTimer, m_catalogTimer)
ZV_LOCKED_GETTER(std::string, directory, m_directory)
ZV_LOCKED_GETTER(int32_t, hits, m_hits)
ZV_LOCKED_GETTER(int32_t, misses, m_misses)
ZV_LOCKED_GETTER(int32_t, expiredCount, m_expired)
ZV_LOCKED_GETTER(int64_t, totalSize, m_totalSize)
ZV_LOCKED_GETTER(int64_t, pendingBytes, m_pendingBytes)
ZV_LOCKED_GETTER(int32_t, writeCount, m_writeCount)
ZV_LOCKED_GETTER(int32_t, entryCount, int32_t(m_list.size()))
#undef ZV_LOCKED_GETTER

std::vector<DataBuffer> DiskCache::keysInOrder() {
    ScopedMutex lock(mutex());
    std::vector<DataBuffer> keys;
    for (const Entry& entry : m_list) keys.push_back(entry.key);
    return keys;
}

// ---- Queueing

bool DiskCache::write(int32_t status, const WriteData& response) {
    if (!(response.cacheFlags & 8)) return false;
    ScopedMutex lock(mutex());
    if (!m_thread) return false;
    if (m_maxWrites != -1 && m_writeCount + 1 >= m_maxWrites) return false;
    ++m_writeCount;
    auto pending = std::make_unique<PendingWrite>();
    pending->status = status;
    pending->priority = response.priority;
    pending->size = PendingWrite::estimate(response.url, response.headers, response.body);
    pending->url = response.url;
    pending->expiration = response.expiration;
    pending->body = response.body;
    pending->key = response.key;
    pending->headers = response.headers;
    pending->insecure = isSecureUrl(response.url) ? 0 : 1;
    m_pendingBytes += pending->size;
    auto& queue = m_thread->m_writes;
    queue.push_back(std::move(pending));
    while (queue.size() > 1 && m_pendingBytes > m_maxPending) {
        m_pendingBytes -= queue.front()->size;
        --m_writeCount;
        queue.pop_front();
    }
    m_thread->m_flags |= DiskCacheThread::CatalogDirty;
    condition().broadcast();
    return true;
}

bool DiskCache::read(const std::shared_ptr<Request>& request) {
    ScopedMutex lock(mutex());
    if (!m_thread) return false;
    auto& reads = m_thread->m_reads;
    if (reads.size() >= kMaxQueuedReads) {
        Log::info(TRACE_VELMAR_DISK_CACHE,
                  "Disk cache backed up with reads (%zu) writes (%d/%d/%d). Refusing to even look for %s.",
                  reads.size(), int(m_thread->m_writes.size()), int(m_pendingBytes), int(m_maxPending),
                  request->url.c_str());
        return false;
    }
    if (!reads.empty()) {
        const uint64_t now = base::Time::mono().ms();
        const uint64_t created = reads.front()->created;
        const uint64_t age = now > created ? now - created : 0;
        if (age > kReadQueueMaxAgeMs) {
            Log::info(
                TRACE_VELMAR_DISK_CACHE,
                "First entry in the disk cache (%s) is too old (%llu ms). Refusing to even look for %s.",
                reads.front()->url.c_str(), static_cast<unsigned long long>(age), request->url.c_str());
            return false;
        }
    }
    if (!find(request->key, request->mode)) return false;
    char name[96];
    std::snprintf(name, sizeof name, "%s/%p", "velmar.dcache.read", static_cast<void*>(request.get()));
    zoklog::Instrumentation::intervalStart(name, base::Variant(), 0, true, base::Time::monoMS());
    m_thread->enqueue(request);
    return true;
}

// ---- Statistics, dump and listing

void DiskCache::recordAccess(int32_t kind) {
    ScopedMutex lock(mutex());
    switch (kind) {
        case Hit:
            ++m_hits;
            countEvent("hits");
            break;
        case Miss:
            ++m_misses;
            countEvent("misses");
            break;
        case Expired:
            ++m_expired;
            countEvent("expired");
            break;
        default:
            break;
    }
}

void DiskCache::resetStatistics() {
    ScopedMutex lock(mutex());
    m_hits = m_misses = m_expired = 0;
    for (Entry& entry : m_list) entry.written = false;
}

void DiskCache::flush() {
    ScopedMutex lock(mutex());
    if (m_thread && (m_thread->m_flags & DiskCacheThread::CatalogDirty))
        m_thread->setFlag(DiskCacheThread::CatalogNow);
}

void DiskCache::dump(const DumpOptions& options) {
    ScopedMutex lock(mutex());
    const bool listMode = options.number == 0 && options.index == -1;
    int position = 0;
    int matched = 0;
    int64_t matchedBytes = 0;
    const uint64_t now = base::Time::now().ms();
    for (const Entry& entry : m_list) {
        const std::shared_ptr<Response> response =
            readEntry(entry.fileNumber, entry.currentPriority, entry.fileSize, entry.key, entry.expiration,
                      entry.insecure);
        if (!response) continue;
        const int i = position++;
        const bool selected =
            listMode ? (options.text.empty() || response->url.find(options.text) != std::string::npos)
                     : (i == options.index || entry.fileNumber == options.number);
        if (!selected) continue;
        Log::warn(
            TRACE_VELMAR_DISK_CACHE,
            " [%d] url: %s status: %d size: %d priority: %d(%d) file: %s expiration: %s (%lld) id: %p%s", i,
            response->url.c_str(), response->status, entry.fileSize, entry.currentPriority, entry.priority,
            fileName(entry.fileNumber).c_str(), base::Time(entry.expiration).calendarTimeText().c_str(),
            static_cast<long long>(entry.expiration > now ? (entry.expiration - now) / 1000 : 0),
            reinterpret_cast<void*>(static_cast<intptr_t>(entry.fileNumber)), entry.written ? " *" : "");
        ++matched;
        matchedBytes += entry.fileSize;
        if (listMode) continue;
        for (size_t h = 0; h < response->headers.size(); ++h)
            Log::warn(TRACE_VELMAR_DISK_CACHE, " ResponseHeader(%zu): %s: %s", h,
                      response->headers[h].first.c_str(), response->headers[h].second.c_str());
        const std::string body = (options.flags & 1)
                                     ? response->data.toString()
                                     : Log::hexDump(response->data.data(), response->data.size());
        Log::warn(TRACE_VELMAR_DISK_CACHE, " Data\n%s", body.c_str());
        break;
    }
    const int count = int(m_list.size());
    const float all = m_capacity ? float(m_totalSize) / float(m_capacity) * 100.0f : 0.0f;
    const float matchedPercent = count ? float(matched) / float(count) * 100.0f : 0.0f;
    const int sum = m_hits + m_misses + m_expired;
    const double hitPercent = sum ? m_hits * 100.0 / sum : 0.0;
    const double missPercent = sum ? m_misses * 100.0 / sum : 0.0;
    const double expiredPercent = sum ? m_expired * 100.0 / sum : 0.0;
    const float pending = m_maxPending ? float(m_pendingBytes) / float(m_maxPending) * 100.0f : 0.0f;
    const std::string writes = m_maxWrites != -1 ? "/" + std::to_string(m_maxWrites) : std::string();
    const int queued = m_thread ? int(m_thread->m_writes.size()) : 0;
    if (matched != 0 && matched != count)
        Log::warn(
            TRACE_VELMAR_DISK_CACHE,
            "Disk Cache: All (%d/%d %.1f%%). Matched (%d/%d %.1f%% => %d). Hits: %d (%.1f%%) Misses: %d "
            "(%.1f%%) Expired: %d (%.1f%%). Pending: %d/%d/%d (%.1f%%) Writes: %d%s Timer: %d",
            int(m_totalSize), int(m_capacity), double(all), matched, count, double(matchedPercent),
            int(matchedBytes), m_hits, hitPercent, m_misses, missPercent, m_expired, expiredPercent, queued,
            int(m_pendingBytes), int(m_maxPending), double(pending), m_writeCount, writes.c_str(),
            m_catalogTimer);
    else
        Log::warn(
            TRACE_VELMAR_DISK_CACHE,
            "Disk Cache: All (%d/%d %.1f%%). Hits: %d (%.1f%%) Misses: %d (%.1f%%) Expired: %d (%.1f%%). "
            "Pending: %d/%d/%d (%.1f%%) Writes: %d%s Timer: %d",
            int(m_totalSize), int(m_capacity), double(all), m_hits, hitPercent, m_misses, missPercent,
            m_expired, expiredPercent, queued, int(m_pendingBytes), int(m_maxPending), double(pending),
            m_writeCount, writes.c_str(), m_catalogTimer);
}

std::list<std::shared_ptr<DiskCache::Response>> DiskCache::list(const ListFilter& filter) {
    ScopedMutex lock(mutex());
    std::list<std::shared_ptr<Response>> result;
    int position = 0;
    for (const Entry& entry : m_list) {
        const int i = position++;
        std::shared_ptr<Response> response =
            readEntry(entry.fileNumber, entry.currentPriority, entry.fileSize, entry.key, entry.expiration,
                      entry.insecure);
        if (!response) continue;
        const bool listed = (filter.index != -1 && i == filter.index) || filter.item == &entry ||
                            filter.text.empty() || filter.text == keyText(entry.key) ||
                            response->url.find(filter.text) != std::string::npos;
        if (listed) result.push_back(response);
    }
    return result;
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
