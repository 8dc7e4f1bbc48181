#include "StorageBridge.h"

#include <sstream>

#include "DiskStore.h"
#include "Log.h"
#include "PeriodicWorker.h"
#include "SecureStore.h"
#include "SecureStoreKeys.h"
#include "StorageThread.h"
#include "SystemData.h"
#include "Time.h"
#include "ZLib.h"
#include "ZokLib.h"
#include "ZokaBridge.h"

namespace quorvex {
namespace zeq {

using base::Log;
using base::ScopedMutex;
using base::Variant;

namespace {

const ZvObject::PropertyInfo kStorageProperties[] = {
    {"data", ZvObject::ReadOnly},
    {"diskStoreSize", ZvObject::ReadOnly},
    {"transientData", ZvObject::ReadWrite},
    {nullptr, 0},
};

const ZvObject::MethodInfo* storageMethods() {
    static const ZvObject::MethodInfo table[] = {
        {"clear", ZvObject::argumentNames("dak")},
        {"clearAll", {}},
        {"diskStoreAppend", ZvObject::argumentNames("dak", "key", "value")},
        {"diskStoreCreate", ZvObject::argumentNames("dak", "key", "value")},
        {"diskStoreGetSize", {}},
        {"diskStoreRead", ZvObject::argumentNames("dak", "key", "begin", "end")},
        {"diskStoreRemove", ZvObject::argumentNames("dak", "key")},
        {"getPersistentData", ZvObject::argumentNames("dak", "key", "inflate")},
        {"removeItem", ZvObject::argumentNames("dak", "key")},
        {"setItem", ZvObject::argumentNames("dak", "key", "value")},
        {"setPersistentData", ZvObject::argumentNames("dak", "key", "data", "deflate")},
        {"unsetPersistentData", ZvObject::argumentNames("dak", "key")},
        {nullptr, {}},
    };
    return table;
}

// A text argument: a string, or another kind converted; absent, null or
// unconvertible values are missing.
bool textArgument(const Request& request, const char* name, std::string* out) {
    bool found = false;
    const std::string text = ZokaBridge::stringArgument(request, name, &found);
    if (found) *out = text;
    return found;
}

bool flagArgument(const Request& request, const char* name) {
    const Variant flag = request.request[name].convert(Variant::Type::Boolean);
    return !flag.isNull() && flag.boolean();
}

std::shared_ptr<config::SecureStore> secureStoreOf(const std::shared_ptr<IZokLib>& library) {
    const std::shared_ptr<config::SystemData> data = library ? library->getSystemData() : nullptr;
    return data ? data->getSecureStore() : nullptr;
}

}  // namespace

StorageBridge::StorageBridge()
    : ZvObject("storage", kStorageProperties, storageMethods()),
      m_mutex(MutexRank_StorageBridgeMutex, "StorageBridgeMutex"),
      m_created(base::Time::monoMS()) {}

StorageBridge::~StorageBridge() {
    if (const std::shared_ptr<config::SecureStore> store = secureStoreOf(library())) {
        const uint64_t mono = base::Time::monoMS();
        store->setGlobal(config::GlobalKey_BootUpTime,
                         std::to_string(mono > m_created ? mono - m_created : 0));
        store->removeGlobal(config::GlobalKey_BootZokStarted);
        store->removeGlobal(config::GlobalKey_BootCrashCount);
        writeData();
    }
    std::unique_ptr<StorageThread> worker;
    {
        ScopedMutex lock(m_mutex);
        worker = std::move(m_worker);
    }
}

bool StorageBridge::handlesSynchronously(const Request&) {
    return true;
}

bool StorageBridge::isProtectedKey(const std::string& key) {
    for (const char* marker : {"Kce", "Kch", "Kee", "Keh"})
        if (key.find(marker) != std::string::npos) return true;
    if (key == "DISKSTORE/key") return true;
    for (unsigned index = 0; index <= config::GlobalKey_BootUpTime; ++index)
        if (!config::secureStoreKeyName(index).empty() && key == config::secureStoreKeyName(index))
            return true;
    for (unsigned index = 0; index <= config::AccountKey_UiLanguages; ++index)
        if (key == config::secureStoreAccountKeyName(index)) return true;
    return false;
}

std::string StorageBridge::persistedForm() const {
    std::string form;
    base::ZLib::compressBase64(form, m_data.toString());
    return form;
}

bool StorageBridge::overBudget(const std::string& form) const {
    const std::shared_ptr<config::SecureStore> store = secureStoreOf(library());
    return store && static_cast<uint32_t>(form.size()) > store->getBudget(config::Budget_AccountSpace);
}

void StorageBridge::scheduleWrite() {
    if (m_pendingWrite) return;
    const auto core = std::dynamic_pointer_cast<ZokLib>(library());
    const std::shared_ptr<util::PeriodicWorker> worker = core ? core->getPeriodicWorker() : nullptr;
    if (!worker) return;
    m_pendingWrite =
        std::make_shared<StorageWriteAction>(std::static_pointer_cast<StorageBridge>(shared_from_this()));
    worker->addAction(m_pendingWrite);
}

void StorageBridge::writeData() {
    const std::shared_ptr<config::SecureStore> store = secureStoreOf(library());
    if (!store) return;
    std::string form;
    {
        ScopedMutex lock(m_mutex);
        m_pendingWrite.reset();
        form = persistedForm();
    }
    if (overBudget(form))
        Log::error(TRACE_SECURE_STORE, "WARNING: StorageBridge exceeds budgeted size: %zu", form.size());
    store->setGlobal(config::GlobalKey_Storage, form);
    store->flush();
}

bool StorageBridge::invoke(int method, const Request& request) {
    std::string idx;
    textArgument(request, "idx", &idx);
    std::string dak;
    std::string key;
    switch (method) {
        case Clear: {
            if (!textArgument(request, "dak", &dak) || !config::SecureStore::isValidAccountKey(dak)) {
                missingArgumentAt(Clear, "dak");
                return false;
            }
            ScopedMutex lock(m_mutex);
            m_data.remove(dak);
            scheduleWrite();
            if (m_worker) {
                auto clear = std::make_unique<StorageRequest>();
                clear->object = this;
                clear->type = StorageRequest::ClearAccount;
                clear->idx = idx;
                clear->dak = dak;
                m_worker->push(std::move(clear));
            }
            return true;
        }
        case ClearAll: {
            ScopedMutex lock(m_mutex);
            m_data = Variant();
            m_transientData = Variant();
            scheduleWrite();
            if (m_worker) {
                auto clear = std::make_unique<StorageRequest>();
                clear->object = this;
                clear->type = StorageRequest::ClearAll;
                clear->idx = idx;
                m_worker->push(std::move(clear));
            }
            return true;
        }
        case DiskStoreAppend:
        case DiskStoreCreate:
        case DiskStoreGetSize:
        case DiskStoreRead:
        case DiskStoreRemove:
            return diskCache(method, request);
        case GetPersistentData:
        case SetPersistentData:
        case UnsetPersistentData:
            return persistentData(method, request);
        case RemoveItem: {
            if (!textArgument(request, "dak", &dak)) {
                missingArgumentAt(RemoveItem, "dak");
                return false;
            }
            if (!textArgument(request, "key", &key)) {
                missingArgumentAt(RemoveItem, "key");
                return false;
            }
            ScopedMutex lock(m_mutex);
            Variant& account = m_data[dak];
            if (account.type() == Variant::Type::StringMap) account.remove(key);
            scheduleWrite();
            return true;
        }
        case SetItem: {
            if (!textArgument(request, "dak", &dak)) {
                missingArgumentAt(SetItem, "dak");
                return false;
            }
            if (!textArgument(request, "key", &key)) {
                missingArgumentAt(SetItem, "key");
                return false;
            }
            if (!request.request.map().count("value")) {
                missingArgumentAt(SetItem, "value");
                return false;
            }
            ScopedMutex lock(m_mutex);
            m_data[dak][key] = request.request["value"];
            if (overBudget(persistedForm())) sendEvent("overbudget", request.request, messageTime());
            scheduleWrite();
            return true;
        }
        default:
            return ZvObject::invoke(method, request);
    }
}

bool StorageBridge::diskCache(int method, const Request& request) {
    ScopedMutex lock(m_mutex);
    if (!m_worker) return false;
    auto queued = std::make_unique<StorageRequest>();
    queued->object = this;
    textArgument(request, "idx", &queued->idx);
    if (method != DiskStoreGetSize) {
        // The account key names the entries on disk: only valid account
        // keys reach the disk store.
        if (!textArgument(request, "dak", &queued->dak) ||
            !config::SecureStore::isValidAccountKey(queued->dak)) {
            missingArgumentAt(method, "dak");
            return false;
        }
        if (!textArgument(request, "key", &queued->key)) {
            missingArgumentAt(method, "key");
            return false;
        }
    }
    switch (method) {
        case DiskStoreAppend:
        case DiskStoreCreate:
            if (!textArgument(request, "value", &queued->value)) {
                missingArgumentAt(method, "value");
                return false;
            }
            queued->type = method == DiskStoreAppend ? StorageRequest::Append : StorageRequest::Create;
            break;
        case DiskStoreGetSize:
            queued->type = StorageRequest::GetSize;
            break;
        case DiskStoreRead: {
            for (const char* name : {"begin", "end"}) {
                const Variant number = request.request[name].convert(Variant::Type::Integer);
                if (number.isNull()) {
                    missingArgumentAt(method, name);
                    return false;
                }
                (name[0] == 'b' ? queued->begin : queued->end) = static_cast<uint32_t>(number.integer());
            }
            queued->type = StorageRequest::Read;
            break;
        }
        default:
            queued->type = StorageRequest::Remove;
            break;
    }
    m_worker->push(std::move(queued));
    return true;
}

bool StorageBridge::persistentData(int method, const Request& request) {
    std::string idx;
    textArgument(request, "idx", &idx);
    std::string dak;
    std::string key;
    if (!textArgument(request, "dak", &dak)) {
        missingArgumentAt(method, "dak");
        return false;
    }
    // The runtime's own entries are refused like a protected key; reading
    // the device-wide "AppTS" stays allowed.
    if (!textArgument(request, "key", &key) ||
        (isProtectedKey(key) && !(method == GetPersistentData &&
                                  key == config::secureStoreKeyName(config::GlobalKey_AppTrustStore)))) {
        missingArgumentAt(method, "key");
        return false;
    }
    const std::shared_ptr<config::SecureStore> store = secureStoreOf(library());
    Variant data;
    data["idx"] = idx;
    if (method == GetPersistentData) {
        std::string value = store ? store->getItem(dak, key) : std::string();
        if (flagArgument(request, "inflate")) {
            std::string inflated;
            base::ZLib::uncompressBase64(inflated, value);
            value = inflated;
        }
        data["data"] = value;
        sendEvent("persistentData", data, messageTime());
        return true;
    }
    ZVErr result(ZVErr_Uninitialized);
    if (method == SetPersistentData) {
        std::string value;
        if (!textArgument(request, "data", &value)) {
            missingArgumentAt(method, "data");
            return false;
        }
        if (flagArgument(request, "deflate")) {
            std::string deflated;
            base::ZLib::compressBase64(deflated, value);
            value = deflated;
        }
        if (store) result = store->setItem(dak, key, value);
    } else if (store) {
        result = store->removeItem(dak, key);
    }
    if (!result.ok()) data["success"] = false;
    sendEvent(method == SetPersistentData ? "persistentDataSet" : "persistentDataUnset", data, messageTime());
    return true;
}

bool StorageBridge::getProperty(int property, Variant* value) {
    if (property < Data || property > TransientData) return false;
    *value = Variant();
    if (!library()) return true;
    ScopedMutex lock(m_mutex);
    switch (property) {
        case Data:
            *value = m_data;
            break;
        case DiskStoreSize:
            if (m_worker && m_worker->contextId() != config::DiskStore::NoContext)
                *value = static_cast<long long>(m_worker->diskStore()->getContextSize(m_worker->contextId()));
            break;
        default:
            *value = m_transientData;
            break;
    }
    return true;
}

bool StorageBridge::setProperty(int property, const Variant& value) {
    if (property != TransientData) return false;
    ScopedMutex lock(m_mutex);
    m_transientData = value;
    return true;
}

void StorageBridge::libraryChanged(const std::shared_ptr<IZokLib>& library) {
    if (!library) return;
    const std::shared_ptr<config::SecureStore> store = secureStoreOf(library);
    {
        ScopedMutex lock(m_mutex);
        m_data = Variant();
        const std::string blob = store ? store->getGlobal(config::GlobalKey_Storage) : std::string();
        std::string json;
        // A blob that does not decode counts as no items.
        if (!blob.empty() && base::ZLib::uncompressBase64(json, blob).ok()) {
            std::istringstream in(json);
            m_data = Variant::fromJSON(in);
        }
        if (!m_worker) m_worker = std::make_unique<StorageThread>(library);
    }
    if (m_firstLibrary && store) {
        m_firstLibrary = false;
        handleStartupRecords();
    }
}

void StorageBridge::handleStartupRecords() {
    const std::shared_ptr<config::SecureStore> store = secureStoreOf(library());
    Variant report;
    report["breakpad"] = false;
    report["guid"] = "";
    const std::string previous = store->getGlobal(config::GlobalKey_BootZokStarted);
    if (!previous.empty()) {
        const std::string count = store->getGlobal(config::GlobalKey_BootCrashCount);
        report["appid"] = previous;
        report["log"] = "Abnormal shutdown from application ID " + previous;
        report["reason"] = "abnormal_shutdown";
        report["count"] = count.empty() ? std::string("1") : count;
    }
    store->setGlobal(config::GlobalKey_BootZokStarted, std::to_string(Log::getAppId()));
    // Reach the disk at once: a run killed before its first write must
    // still be found.
    store->flush();
    if (previous.empty()) return;
    Log::Message record(TRACE_SYSTEM, Log::Error, "crashreport");
    record.text = report.toString();
    record.send();
}

StorageWriteAction::StorageWriteAction(const std::weak_ptr<StorageBridge>& storage)
    : PeriodicAction("StorageWriteAction", 3, false), m_storage(storage) {}

void StorageWriteAction::execute(std::shared_ptr<zelp::Zelp>) {
    if (const std::shared_ptr<StorageBridge> storage = m_storage.lock()) storage->writeData();
}

}  // namespace zeq
}  // namespace quorvex
