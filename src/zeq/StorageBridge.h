#ifndef QUORVEX_ZEQ_STORAGEBRIDGE_H
#define QUORVEX_ZEQ_STORAGEBRIDGE_H

#include <cstdint>
#include <memory>
#include <string>

#include "Mutex.h"
#include "PeriodicAction.h"
#include "Variant.h"
#include "ZvObject.h"

namespace quorvex {
namespace zeq {

class StorageThread;
class StorageWriteAction;

// "zoka.storage": the UI's items per device account (one compressed blob
// under the secure-store key "Storage", written 3 s after the first change
// of a burst), single secure-store entries, the disk cache "ui-cache"
// served by its worker, and a transient value. It also keeps the start-up
// marker "BOOT/zokStarted" and reports a run that ended without clearing it
// as a "crashreport" record.
//
// Requests run on the posting thread. The mutex guards the items, the
// transient data, the pending write and the worker pointer.
class StorageBridge : public ZvObject {
public:
    enum Property { Data = 0, DiskStoreSize = 1, TransientData = 2 };
    enum Method {
        Clear = 0,
        ClearAll,
        DiskStoreAppend,
        DiskStoreCreate,
        DiskStoreGetSize,
        DiskStoreRead,
        DiskStoreRemove,
        GetPersistentData,
        RemoveItem,
        SetItem,
        SetPersistentData,
        UnsetPersistentData,
    };

    StorageBridge();
    ~StorageBridge() override;

    bool handlesSynchronously(const Request& request) override;
    bool invoke(int method, const Request& request) override;
    bool getProperty(int property, base::Variant* value) override;
    bool setProperty(int property, const base::Variant& value) override;
    void libraryChanged(const std::shared_ptr<IZokLib>& library) override;

    // Stores the items' blob and flushes the secure store.
    void writeData();

    // Names the script may not touch through the persistent-data methods:
    // those holding a key-material marker, and every entry the runtime owns.
    static bool isProtectedKey(const std::string& key);

private:
    bool diskCache(int method, const Request& request);
    bool persistentData(int method, const Request& request);
    // With the mutex held.
    void scheduleWrite();
    std::string persistedForm() const;
    bool overBudget(const std::string& form) const;
    void handleStartupRecords();

    base::Mutex m_mutex;
    std::unique_ptr<StorageThread> m_worker;
    std::shared_ptr<StorageWriteAction> m_pendingWrite;
    base::Variant m_data;
    base::Variant m_transientData;
    bool m_firstLibrary = true;
    const uint64_t m_created;
};

// Writes the storage object's items once, on the periodic worker, while
// the object exists.
class StorageWriteAction : public util::PeriodicAction {
public:
    explicit StorageWriteAction(const std::weak_ptr<StorageBridge>& storage);
    void execute(std::shared_ptr<zelp::Zelp> engine) override;

private:
    const std::weak_ptr<StorageBridge> m_storage;
};

}  // namespace zeq
}  // namespace quorvex

#endif
