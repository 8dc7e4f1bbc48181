#ifndef QUORVEX_ZEQ_STORAGETHREAD_H
#define QUORVEX_ZEQ_STORAGETHREAD_H

#include <cstdint>
#include <memory>
#include <string>

#include "AsyncQueue.h"
#include "Thread.h"

namespace quorvex {

class IZokLib;

namespace config {
class DiskStore;
}

namespace zeq {

class ZvObject;

// One disk-cache request of the storage object; the reply event, when the
// kind has one, goes out through the object.
struct StorageRequest {
    enum Type { GetSize = 0, ClearAll = 1, ClearAccount = 2, Create = 3, Append = 4, Remove = 5, Read = 6 };

    ZvObject* object = nullptr;  // not owning: it deletes the worker first
    int32_t type = GetSize;
    std::string idx;
    std::string dak;
    std::string key;
    std::string value;
    uint32_t begin = 0xFFFFFFFFu;
    uint32_t end = 0xFFFFFFFFu;
};

// The storage object's worker: reserves the disk-store context "ui-cache"
// (budget "ui-cache-capacity") and serves the requests one at a time in
// queue order on its "STORAGE_BRIDGE" thread, which runs only when the
// context was reserved. Deleting the worker waits for the request being
// served and drops the rest without events.
class StorageThread : public base::Thread {
public:
    explicit StorageThread(const std::shared_ptr<IZokLib>& library);
    ~StorageThread() override;

    // Queues the request; a stopped queue drops it.
    void push(std::unique_ptr<StorageRequest> request);

    const std::shared_ptr<config::DiskStore>& diskStore() const { return m_diskStore; }
    // The reserved context, or DiskStore::NoContext.
    uint8_t contextId() const { return m_contextId; }

    // The disk-store key of an item: the account key, "_" and the item
    // key's MD5 in lower-case hex.
    static std::string entryName(const std::string& dak, const std::string& key);
    // Whether the disk-store key is an entry of exactly that account.
    static bool isEntryOf(const std::string& entry, const std::string& dak);

protected:
    void Run() override;

private:
    void serve(const StorageRequest& request);

    std::shared_ptr<config::DiskStore> m_diskStore;
    uint8_t m_contextId;
    base::AsyncQueue<StorageRequest> m_queue;
};

}  // namespace zeq
}  // namespace quorvex

#endif
