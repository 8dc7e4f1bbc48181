#include "StorageThread.h"

#include <openssl/evp.h>

#include "Configuration.h"
#include "DiskStore.h"
#include "IZokLib.h"
#include "SystemData.h"
#include "Time.h"
#include "ZvObject.h"

namespace quorvex {
namespace zeq {

using base::Variant;

namespace {

base::ThreadConfig THREAD_STORAGE_BRIDGE("STORAGE_BRIDGE", base::Thread::minPriority, 0);

const char kHexDigits[] = "0123456789abcdef";
constexpr size_t kDigestHexLength = 32;

}  // namespace

StorageThread::StorageThread(const std::shared_ptr<IZokLib>& library)
    : base::Thread(&THREAD_STORAGE_BRIDGE, std::string()), m_contextId(config::DiskStore::NoContext) {
    const std::shared_ptr<config::SystemData> data = library ? library->getSystemData() : nullptr;
    if (data) m_diskStore = data->getDiskStore();
    if (m_diskStore)
        m_contextId =
            m_diskStore->createContext("ui-cache", base::Configuration::uiCacheCapacity, true, true);
    if (m_contextId != config::DiskStore::NoContext) Start();
}

StorageThread::~StorageThread() {
    m_queue.stop(true);
    if (m_contextId != config::DiskStore::NoContext) Wait(base::Time(0));
    m_queue.stop(false);
    m_queue.clear();
}

void StorageThread::push(std::unique_ptr<StorageRequest> request) {
    m_queue.push(request.release());
}

std::string StorageThread::entryName(const std::string& dak, const std::string& key) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(key.data(), key.size(), digest, &length, EVP_md5(), nullptr);
    std::string name = dak + "_";
    for (unsigned int i = 0; i < length; ++i) {
        name += kHexDigits[digest[i] >> 4];
        name += kHexDigits[digest[i] & 0xF];
    }
    return name;
}

bool StorageThread::isEntryOf(const std::string& entry, const std::string& dak) {
    // Account keys may hold "_" themselves: only the whole form counts, so
    // the entries of "a_b" never pass for those of "a".
    if (entry.size() != dak.size() + 1 + kDigestHexLength) return false;
    if (entry.compare(0, dak.size(), dak) != 0 || entry[dak.size()] != '_') return false;
    for (size_t i = dak.size() + 1; i < entry.size(); ++i) {
        const char c = entry[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

void StorageThread::Run() {
    for (;;) {
        std::shared_ptr<StorageRequest> request;
        m_queue.pop(request, base::Time(0));
        if (!request) return;
        serve(*request);
    }
}

void StorageThread::serve(const StorageRequest& request) {
    config::DiskStore& store = *m_diskStore;
    const uint8_t id = m_contextId;
    Variant data;
    data["idx"] = request.idx;
    const auto sizes = [&] {
        data["usedSize"] = static_cast<long long>(store.getContextUsedSize(id));
        data["freeSize"] = static_cast<long long>(store.getContextFreeSize(id));
    };
    const auto entry = [&](bool success) {
        data["success"] = success;
        data["dak"] = request.dak;
        data["key"] = request.key;
    };
    const char* event = nullptr;
    switch (request.type) {
        case StorageRequest::GetSize:
            data["size"] = static_cast<long long>(store.getContextSize(id));
            sizes();
            event = "diskStoreGetSize";
            break;
        case StorageRequest::ClearAll:
            store.clearContext(id);
            return;
        case StorageRequest::ClearAccount:
            for (const std::string& name : store.getKeys(id))
                if (isEntryOf(name, request.dak)) store.remove(id, name);
            return;
        case StorageRequest::Create:
            entry(store.create(id, entryName(request.dak, request.key), request.value));
            sizes();
            event = "diskStoreCreate";
            break;
        case StorageRequest::Append:
            entry(store.append(id, entryName(request.dak, request.key), request.value));
            sizes();
            event = "diskStoreAppend";
            break;
        case StorageRequest::Remove:
            entry(store.remove(id, entryName(request.dak, request.key)));
            sizes();
            event = "diskStoreRemove";
            break;
        case StorageRequest::Read: {
            std::string value;
            const bool read =
                store.read(id, entryName(request.dak, request.key), value,
                           static_cast<int32_t>(request.begin), static_cast<int32_t>(request.end));
            entry(read);
            data["begin"] = static_cast<long long>(request.begin);
            data["end"] = static_cast<long long>(request.end);
            data["value"] = read ? value : std::string();
            event = "diskStoreRead";
            break;
        }
        default:
            return;
    }
    request.object->sendEvent(event, data, static_cast<int64_t>(base::Time::monoMS()));
}

}  // namespace zeq
}  // namespace quorvex
