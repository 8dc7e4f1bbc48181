#include "DiskStore.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "AtomicFile.h"
#include "Base64.h"
#include "Configuration.h"
#include "DiskStoreFiles.h"
#include "Log.h"
#include "SecureStore.h"

namespace quorvex {
namespace config {

namespace {

const char kKeyContext[] = "s";
const char kKeyName[] = "DISKSTORE/key";
const char kCommand[] = "/diskstore";
const mode_t kFileMode = 0600;
const mode_t kFolderMode = 0700;

const char* flagText(bool flag) {
    return flag ? "true" : "false";
}

// A whole key file, at most the size the store recorded for it; false when
// it cannot be opened or read.
bool readFile(const std::string& path, size_t size, std::string& bytes) {
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    bytes.resize(size);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, &bytes[done], size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    close(fd);
    bytes.resize(done);
    return true;
}

bool readWholeFile(const std::string& path, std::string& bytes) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && readFile(path, static_cast<size_t>(info.st_size), bytes);
}

// Fills the buffer from the kernel's generator; false when it cannot.
bool readRandom(std::vector<unsigned char>& buffer) {
    size_t done = 0;
    while (done < buffer.size()) {
        const ssize_t n = getrandom(buffer.data() + done, buffer.size() - done, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            base::Log::error(TRACE_DISK_STORE, "ERROR - failed to read random source");
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

void logManifest(const std::vector<DiskStoreFiles::ContextRecord>& records) {
    base::Log::info(TRACE_DISK_STORE, "manifest version[v1.2]");
    base::Log::info(TRACE_DISK_STORE, "manifest context count[%zu]", records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        base::Log::info(TRACE_DISK_STORE, "manifest context[%zu]", i);
        base::Log::info(TRACE_DISK_STORE, "  name[%s]", records[i].name.c_str());
        base::Log::info(TRACE_DISK_STORE, "  signature[%s]", flagText(records[i].signature));
        base::Log::info(TRACE_DISK_STORE, "  encryption[%s]", flagText(records[i].encryption));
        base::Log::info(TRACE_DISK_STORE, "  size[%d bytes]", records[i].size);
    }
}

}  // namespace

DiskStore::DiskStore(std::shared_ptr<SecureStore> secureStore)
    : m_secureStore(std::move(secureStore)), m_path(base::Configuration::cachePath + "/diskstore") {
    base::Log::info(TRACE_DISK_STORE, "initialize disk store - path[%s]", m_path.c_str());
    if (loadKey())
        loadManifest();
    else
        base::Log::error(TRACE_DISK_STORE, "ERROR - no key, disk store unusable");
    m_commandHandler = std::make_shared<CommandHandler>(this);
    base::Log::ConsoleSink::addCommandHandler(m_commandHandler);
}

DiskStore::~DiskStore() {
    base::Log::ConsoleSink::removeCommandHandler(m_commandHandler);
}

bool DiskStore::loadKey() {
    base::Log::info(TRACE_DISK_STORE, "loading encryption and signature key from secure store");
    const std::string stored = m_secureStore->getItem(kKeyContext, kKeyName);
    if (!stored.empty()) {
        base::Log::info(TRACE_DISK_STORE, "key in secure store - reuse existing key");
        const std::string key = base::Base64::decode(stored);
        m_key.assign(key.begin(), key.end());
        if (m_key.size() == DiskStoreFiles::KeySize) {
            m_keyStored = true;
            return true;
        }
        // The files of the old key are lost either way: their manifest no
        // longer verifies and the store starts afresh.
        base::Log::error(TRACE_DISK_STORE, "ERROR - unexpected key size - generate new key");
    } else {
        base::Log::info(TRACE_DISK_STORE, "no key in secure store - generate new key");
    }
    m_key.assign(DiskStoreFiles::KeySize, 0);
    if (!readRandom(m_key)) {
        m_key.clear();
        return false;
    }
    m_keyStored = storeKey();
    return true;
}

bool DiskStore::storeKey() {
    const ZVErr result = m_secureStore->setItem(
        kKeyContext, kKeyName, base::Base64::encode(std::string(m_key.begin(), m_key.end())));
    if (!result.ok())
        base::Log::error(TRACE_DISK_STORE, "ERROR - could not store key in secure store - %s",
                         result.toString().c_str());
    return result.ok();
}

bool DiskStore::keyStored() {
    if (!m_keyStored) m_keyStored = storeKey();
    return m_keyStored;
}

void DiskStore::loadManifest() {
    base::Log::info(TRACE_DISK_STORE, "loading manifest");
    base::AtomicFile::removeTemporaries(m_path);
    std::string bytes;
    if (!readWholeFile(m_path + "/manifest", bytes)) {
        base::Log::info(TRACE_DISK_STORE, "could not open manifest or does not exist - path[%s]",
                        m_path.c_str());
        reset();
        return;
    }
    std::vector<DiskStoreFiles::ContextRecord> records;
    switch (DiskStoreFiles::readManifest(bytes, m_key, records)) {
        case DiskStoreFiles::Ok:
            break;
        case DiskStoreFiles::IncompatibleVersion:
            base::Log::error(TRACE_DISK_STORE, "ERROR - incompatible version");
            reset();
            return;
        case DiskStoreFiles::UnexpectedSignatureSize:
            base::Log::error(TRACE_DISK_STORE, "ERROR - unexpected signature size - path[%s]",
                             m_path.c_str());
            reset();
            return;
        case DiskStoreFiles::SignatureMismatch:
            base::Log::error(TRACE_DISK_STORE, "ERROR - signature mismatch - path[%s]", m_path.c_str());
            reset();
            return;
        default:
            base::Log::error(TRACE_DISK_STORE, "ERROR - damaged manifest - path[%s]", m_path.c_str());
            reset();
            return;
    }
    logManifest(records);
    // Slots are dense after every start, in manifest order.
    for (size_t i = 0; i < records.size(); ++i) {
        Context& slot = m_contexts[i];
        slot.inUse = true;
        slot.name = records[i].name;
        slot.signature = records[i].signature;
        slot.encryption = records[i].encryption;
        slot.size = records[i].size;
        listFiles(slot);
    }
}

void DiskStore::listFiles(Context& context) {
    context.usedSize = 0;
    context.files.clear();
    const std::string path = contextPath(context);
    if (DIR* folder = opendir(path.c_str())) {
        while (const dirent* entry = readdir(folder)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            struct stat info;
            // Only files the store wrote: no links, no folders.
            if (lstat((path + "/" + name).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
            context.usedSize += static_cast<int32_t>(info.st_size);
            context.files[name] = static_cast<uint32_t>(info.st_size);
            base::Log::info(TRACE_DISK_STORE, "  file[%s] size[%llu bytes]", name.c_str(),
                            static_cast<unsigned long long>(info.st_size));
        }
        closedir(folder);
    }
    base::Log::info(TRACE_DISK_STORE, "  usedSize[%d bytes]", context.usedSize);
    base::Log::info(TRACE_DISK_STORE, "  freeSize[%d bytes]", context.size - context.usedSize);
}

void DiskStore::syncManifest() {
    base::Log::info(TRACE_DISK_STORE, "sync manifest");
    std::vector<DiskStoreFiles::ContextRecord> records;
    for (const Context& slot : m_contexts) {
        if (!slot.inUse) continue;
        DiskStoreFiles::ContextRecord record;
        record.name = slot.name;
        record.signature = slot.signature;
        record.encryption = slot.encryption;
        record.size = slot.size;
        records.push_back(record);
    }
    const std::string path = m_path + "/manifest";
    if (base::AtomicFile::write(path, DiskStoreFiles::writeManifest(records, m_key), kFileMode, m_path) !=
        0) {
        base::Log::error(TRACE_DISK_STORE, "ERROR - could not open file - path[%s]", path.c_str());
        return;
    }
    logManifest(records);
}

void DiskStore::reset() {
    base::Log::info(TRACE_DISK_STORE, "reset - clear disk store");
    removeDirectory(m_path);
    makeDirectory(m_path);
    for (Context& slot : m_contexts) freeSlot(slot);
    syncManifest();
}

void DiskStore::freeSlot(Context& context) {
    context = Context();
}

bool DiskStore::makeDirectory(const std::string& path) {
    for (std::string::size_type slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        const std::string prefix = path.substr(0, slash + 1);
        if (mkdir(prefix.c_str(), kFolderMode) != 0 && errno != EEXIST) {
            base::Log::error(TRACE_DISK_STORE, "ERROR - cannot create parent directory - path[%s]",
                             prefix.c_str());
            return false;
        }
    }
    if (mkdir(path.c_str(), kFolderMode) != 0 && errno != EEXIST) {
        base::Log::error(TRACE_DISK_STORE, "ERROR - cannot create directory - path[%s]", path.c_str());
        return false;
    }
    return true;
}

void DiskStore::removeDirectory(const std::string& path) {
    if (DIR* folder = opendir(path.c_str())) {
        while (const dirent* entry = readdir(folder)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            const std::string child = path + "/" + name;
            struct stat info;
            if (lstat(child.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
                removeDirectory(child);
            else
                unlink(child.c_str());
        }
        closedir(folder);
    }
    rmdir(path.c_str());
}

DiskStore::Context* DiskStore::context(uint8_t id) {
    return id < MaxContexts && m_contexts[id].inUse ? &m_contexts[id] : nullptr;
}

std::string DiskStore::contextPath(const Context& context) const {
    return m_path + "/" + context.name;
}

uint8_t DiskStore::createContext(const std::string& name, int32_t size, bool signature, bool encryption) {
    base::ScopedMutex lock(m_mutex);
    if (m_key.empty() || !DiskStoreFiles::isPlainFileName(name) || !keyStored()) {
        base::Log::error(TRACE_DISK_STORE, "ERROR - cannot reserve context - context[%s]", name.c_str());
        return NoContext;
    }
    const uint8_t existing = findContext(name);
    if (existing != NoContext) {
        Context& slot = m_contexts[existing];
        if (slot.size == size && slot.signature == signature && slot.encryption == encryption)
            return existing;
        slot.size = size;
        slot.signature = signature;
        slot.encryption = encryption;
        base::Log::info(TRACE_DISK_STORE, "update existing context - context[%s]", name.c_str());
        clearContext(existing);
        syncManifest();
        return existing;
    }
    uint8_t id = 0;
    while (id < MaxContexts && m_contexts[id].inUse) ++id;
    if (id == MaxContexts) {
        base::Log::error(TRACE_DISK_STORE, "ERROR - max contexts reserved");
        return NoContext;
    }
    base::Log::info(TRACE_DISK_STORE, "create new context - context[%s]", name.c_str());
    const std::string path = m_path + "/" + name;
    if (mkdir(path.c_str(), kFolderMode) != 0 && errno != EEXIST) {
        base::Log::error(TRACE_DISK_STORE, "ERROR - cannot create directory - path[%s]", path.c_str());
        return NoContext;
    }
    Context& slot = m_contexts[id];
    slot.inUse = true;
    slot.name = name;
    slot.size = size;
    slot.signature = signature;
    slot.encryption = encryption;
    slot.usedSize = 0;
    slot.files.clear();
    syncManifest();
    return id;
}

uint8_t DiskStore::findContext(const std::string& name) {
    base::ScopedMutex lock(m_mutex);
    for (uint8_t id = 0; id < MaxContexts; ++id)
        if (m_contexts[id].inUse && m_contexts[id].name == name) return id;
    return NoContext;
}

void DiskStore::releaseContext(uint8_t id) {
    base::ScopedMutex lock(m_mutex);
    Context* slot = context(id);
    if (!slot) return;
    base::Log::info(TRACE_DISK_STORE, "release context - context[%s]", slot->name.c_str());
    removeDirectory(contextPath(*slot));
    freeSlot(*slot);
    syncManifest();
}

bool DiskStore::clearContext(uint8_t id) {
    base::ScopedMutex lock(m_mutex);
    Context* slot = context(id);
    if (!slot) return true;
    base::Log::info(TRACE_DISK_STORE, "clear - context[%s] key[*]", slot->name.c_str());
    removeDirectory(contextPath(*slot));
    makeDirectory(contextPath(*slot));
    slot->usedSize = 0;
    slot->files.clear();
    return true;
}

bool DiskStore::clearAllContexts() {
    base::ScopedMutex lock(m_mutex);
    base::Log::info(TRACE_DISK_STORE, "clear - context[*]");
    for (uint8_t id = 0; id < MaxContexts; ++id)
        if (m_contexts[id].inUse) clearContext(id);
    return true;
}

int32_t DiskStore::getContextSize(uint8_t id) {
    base::ScopedMutex lock(m_mutex);
    const Context* slot = context(id);
    return slot ? slot->size : 0;
}

int32_t DiskStore::getContextUsedSize(uint8_t id) {
    base::ScopedMutex lock(m_mutex);
    const Context* slot = context(id);
    return slot ? slot->usedSize : 0;
}

int32_t DiskStore::getContextFreeSize(uint8_t id) {
    base::ScopedMutex lock(m_mutex);
    const Context* slot = context(id);
    if (!slot || slot->size == 0) return 0;
    if (slot->size < 0) return -1;
    return slot->size - slot->usedSize;
}

std::vector<std::string> DiskStore::getKeys(uint8_t id) {
    base::ScopedMutex lock(m_mutex);
    std::vector<std::string> keys;
    if (const Context* slot = context(id))
        for (const auto& file : slot->files) keys.push_back(file.first);
    return keys;
}

bool DiskStore::create(uint8_t id, const std::string& key, const std::string& value) {
    base::ScopedMutex lock(m_mutex);
    Context* slot = context(id);
    if (!slot) return false;
    base::Log::info(TRACE_DISK_STORE, "create - context[%s] key[%s]", slot->name.c_str(), key.c_str());
    if (!DiskStoreFiles::isPlainFileName(key)) {
        base::Log::error(TRACE_DISK_STORE, "ERROR - invalid key - key[%s]", key.c_str());
        return false;
    }
    if (!keyStored()) {
        base::Log::error(TRACE_DISK_STORE, "ERROR - key not stored - key[%s]", key.c_str());
        return false;
    }
    std::string file;
    if (!DiskStoreFiles::writeKeyFile(value, slot->encryption, slot->signature, m_key, file)) {
        base::Log::error(TRACE_DISK_STORE, "ERROR - could not encrypt data - key[%s]", key.c_str());
        return false;
    }
    const auto old = slot->files.find(key);
    const int64_t oldSize = old == slot->files.end() ? 0 : old->second;
    // Overwriting needs room only for the difference.
    if (slot->size >= 0 &&
        static_cast<int64_t>(slot->size) - (slot->usedSize - oldSize) < static_cast<int64_t>(file.size())) {
        base::Log::error(TRACE_DISK_STORE, "ERROR - no space left");
        return false;
    }
    const int error = base::AtomicFile::write(contextPath(*slot) + "/" + key, file, kFileMode, m_path);
    if (error == ENOSPC || error == EDQUOT) {
        base::Log::error(TRACE_DISK_STORE, "ERROR - no space left");
        return false;
    }
    if (error == ENOENT) {
        base::Log::error(TRACE_DISK_STORE, "ERROR - could not open file - key[%s]", key.c_str());
        return false;
    }
    if (error) {
        base::Log::error(TRACE_DISK_STORE, "ERROR - could not write file - key[%s]", key.c_str());
        return false;
    }
    slot->files[key] = static_cast<uint32_t>(file.size());
    slot->usedSize += static_cast<int32_t>(file.size() - oldSize);
    return true;
}

bool DiskStore::read(uint8_t id, const std::string& key, std::string& out, int32_t begin, int32_t end) {
    base::ScopedMutex lock(m_mutex);
    out.clear();
    Context* slot = context(id);
    if (!slot) return false;
    base::Log::info(TRACE_DISK_STORE, "read - context[%s] key[%s]", slot->name.c_str(), key.c_str());
    const auto listed = slot->files.find(key);
    if (listed == slot->files.end()) {
        base::Log::info(TRACE_DISK_STORE, "not in manifest - key[%s]", key.c_str());
        return false;
    }
    std::string file;
    if (!readFile(contextPath(*slot) + "/" + key, listed->second, file)) {
        base::Log::error(TRACE_DISK_STORE, "ERROR - could not open file - key[%s]", key.c_str());
        remove(id, key);
        return false;
    }
    std::string value;
    const char* failure = nullptr;
    if (file.size() != listed->second) {
        failure = "ERROR - damaged file";
    } else {
        switch (DiskStoreFiles::readKeyFile(file, slot->signature, slot->encryption, m_key, value)) {
            case DiskStoreFiles::Ok:
                break;
            case DiskStoreFiles::UnexpectedSignatureSize:
                failure = "ERROR - unexpected signature size";
                break;
            case DiskStoreFiles::SignatureMismatch:
                failure = "ERROR - signature mismatch";
                break;
            case DiskStoreFiles::DecryptFailed:
                failure = "ERROR - could not decrypt file";
                break;
            default:
                failure = "ERROR - damaged file";
                break;
        }
    }
    if (failure) {
        base::Log::error(TRACE_DISK_STORE, "%s - key[%s]", failure, key.c_str());
        remove(id, key);
        return false;
    }
    if (value.empty()) return true;
    const size_t first = begin < 0 ? 0 : static_cast<size_t>(begin);
    const size_t last =
        end < 0 || static_cast<size_t>(end) >= value.size() ? value.size() - 1 : static_cast<size_t>(end);
    if (first == 0 && last == value.size() - 1)
        out.swap(value);
    else if (first <= last)
        out.assign(value, first, last - first + 1);
    return true;
}

bool DiskStore::append(uint8_t id, const std::string& key, const std::string& data) {
    base::ScopedMutex lock(m_mutex);
    const Context* slot = context(id);
    if (!slot) return false;
    std::string value;
    // An unreadable old value is deleted by the read and counts as empty.
    if (slot->files.count(key)) read(id, key, value, -1, -1);
    value += data;
    return create(id, key, value);
}

bool DiskStore::remove(uint8_t id, const std::string& key) {
    base::ScopedMutex lock(m_mutex);
    Context* slot = context(id);
    if (!slot) return false;
    base::Log::info(TRACE_DISK_STORE, "clear - context[%s] key[%s]", slot->name.c_str(), key.c_str());
    const auto listed = slot->files.find(key);
    if (listed == slot->files.end()) {
        base::Log::info(TRACE_DISK_STORE, "not in manifest - key[%s]", key.c_str());
        return false;
    }
    if (unlink((contextPath(*slot) + "/" + key).c_str()) != 0) {
        base::Log::error(TRACE_DISK_STORE, "ERROR - could not remove file - key[%s]", key.c_str());
        return false;
    }
    slot->usedSize -= static_cast<int32_t>(listed->second);
    slot->files.erase(listed);
    return true;
}

void DiskStore::factoryReset() {
    base::ScopedMutex lock(m_mutex);
    base::Log::info(TRACE_DISK_STORE, "factoryReset - clear disk store");
    removeDirectory(m_path);
    makeDirectory(m_path);
    if (!loadKey()) {
        base::Log::error(TRACE_DISK_STORE, "ERROR - no key, disk store unusable");
        for (Context& slot : m_contexts) freeSlot(slot);
        return;
    }
    for (Context& slot : m_contexts) {
        if (!slot.inUse) continue;
        const std::string path = contextPath(slot);
        if (mkdir(path.c_str(), kFolderMode) != 0 && errno != EEXIST)
            base::Log::error(TRACE_DISK_STORE, "ERROR - cannot create directory - path[%s]", path.c_str());
        slot.usedSize = 0;
        slot.files.clear();
    }
    syncManifest();
}

bool DiskStore::CommandHandler::handleCommand(const std::string& line, std::string&) {
    const size_t length = sizeof kCommand - 1;
    if (line.compare(0, length, kCommand) != 0) return false;
    const std::string::size_type start = line.find_first_not_of(' ', length);
    const std::string name = start == std::string::npos ? std::string() : line.substr(start);
    if (name.empty()) {
        base::Log::warn(TRACE_DISK_STORE, "usage: diskstore <context_name>");
        return true;
    }
    const uint8_t id = m_store->findContext(name);
    if (id == NoContext) {
        base::Log::warn(TRACE_DISK_STORE, "context not found - '%s'", name.c_str());
        return true;
    }
    base::Log::warn(TRACE_DISK_STORE, "%s: %i bytes used / %i bytes total / %zu entries", name.c_str(),
                    m_store->getContextUsedSize(id), m_store->getContextSize(id),
                    m_store->getKeys(id).size());
    return true;
}

}  // namespace config
}  // namespace quorvex
