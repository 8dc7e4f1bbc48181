#ifndef QUORVEX_APPLICATION_ZOKAPPLICATION_H
#define QUORVEX_APPLICATION_ZOKAPPLICATION_H

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "IZokApplication.h"
#include "Mutex.h"
#include "Time.h"
#include "Variant.h"
#include "ZVErr.h"

namespace quorvex {

class ZokLib;

namespace config {
class SecureStore;
class SystemData;
}  // namespace config
namespace device {
class IDeviceLib;
class NPTicket;
}  // namespace device
namespace mediacontrol {
class TrickplayManager;
}  // namespace mediacontrol
namespace zeq {
class ZEQ;
}

// The root of the application class chain: the crypto library's seeding,
// the bridge hub, the device library, the core library's start, the
// start-up-complete flag and the monotonic time stamps. One per process,
// built and destroyed on the start thread; other threads reach it through
// instance() from its init() on.
class ZokApplication : public IZokApplication {
public:
    enum SystemValueIndex : unsigned {
        ESN = 0,
        ESN_PREFIX = 1,
        LANGUAGE = 2,
        UI_LANGUAGES = 3,
        CERTIFICATION_VERSION = 4,
        SOFTWARE_VERSION = 5,
        CERT_CACHE_BUDGETS = 6,
        CERT_PERMISSIVE_WINDOW = 7,
        CERT_STATUS_ENABLE = 8,
        CERT_VCC_FLUSH_CACHE = 9,
        TEST_DRIVER_IP_ADDRESS = 10,
    };

    ZokApplication();
    // Retires the object (if no derived destructor did), then shuts the hub
    // down and deletes it and cleans up the crypto library.
    ~ZokApplication() override;

    static ZokApplication* instance();

    // The start-up sequence, on the thread that built the object, which
    // from here on is the process's instance(); false when no hub could be
    // made or started, or when the crypto library could not be initialised.
    bool init();
    // Hands the quit to the hub; nothing without one.
    void quit();
    // True once a quit was asked: nothing waits for the hub any more.
    bool quitAsked() const { return m_quitAsked.load(); }

    // Exactly size random bytes, or none when the source fails.
    virtual std::vector<unsigned char> randomBytes(size_t size);
    virtual bool initCrypto();
    virtual void cleanupCrypto();
    std::shared_ptr<base::Log::ConsoleSink> createConsoleSink() override;
    virtual zeq::ZEQ* createZeq();
    // Subclasses register their script objects, then call this one, which
    // starts the core library.
    virtual void registerObjects();
    virtual void start();
    virtual std::shared_ptr<device::IDeviceLib> createDeviceLib() = 0;

    zeq::ZEQ* zeq() const { return m_zeq.load(); }
    std::shared_ptr<IZokLib> zokLib() override;
    base::Variant systemConfigList(int index) const override;

    // The device's identity values by index (see SystemValueIndex); null
    // without a hub or core library, an empty string above the table.
    base::Variant systemValue(unsigned index);

    // The core library's system data, for the running application only
    // (empty answers without a core library).
    std::vector<unsigned char> cTicket(const std::string& account);
    std::pair<std::string, std::string> quorvexId();
    std::shared_ptr<device::NPTicket> npTicket();
    std::map<std::string, std::string> systemFileGroup(const std::string& name);
    // Starts a trust-store update and waits for its outcome.
    ZVErr updatedTrustStore();
    // The core library's trick-play manager; empty without a core library.
    std::shared_ptr<mediacontrol::TrickplayManager> trickplayManager();

    // Secure store of the core library; the two short forms use context
    // "s". An empty value removes the key.
    void secureStoreSetIn(const std::string& context, const std::string& key, const std::string& value);
    std::string secureStoreGetIn(const std::string& context, const std::string& key);
    void secureStoreSet(const std::string& key, const std::string& value);
    std::string secureStoreGet(const std::string& key);
    // Bracket several changes of the calling thread; they are saved at the
    // outermost commit.
    void secureStoreBegin();
    void secureStoreCommit();

    // The URL as the local bridge would accept it from this application;
    // here, with no local bridge, the URL itself.
    virtual std::string signUrl(const std::string& url) { return url; }

    void setComplete();
    bool isComplete();

    base::Time startTime() const override { return base::Time(m_startTime.load()); }
    base::Time firstLocationTime() const { return base::Time(m_firstLocationTime.load()); }
    base::Time lastLocationTime() const { return base::Time(m_lastLocationTime.load()); }
    void locationChanged();
    static base::Time timeSinceStart();
    static base::Time timeSinceFirstLocation();
    static base::Time timeSinceLocation();

protected:
    std::shared_ptr<device::IDeviceLib> deviceLib() const { return m_deviceLib; }

    // The first step of destruction, while every part of the object is
    // still whole: takes the object out of instance() and ends the
    // instrumentation collector, whose thread calls the application's
    // virtual operations. Each destructor of the chain calls it first (the
    // most derived one does the work, the others find it done), so no
    // thread reaches a half-destroyed object. A class whose parts other
    // threads reach adds its own step in retiring().
    void retire();
    // Called once by retire() before the object leaves instance().
    virtual void retiring() {}

private:
    // init without its hold of the early log records.
    bool initDeviceAndHub();
    std::shared_ptr<ZokLib> coreLibrary();
    std::shared_ptr<config::SystemData> systemData();
    std::shared_ptr<config::SecureStore> secureStore();

    // Published by the start thread, read by the framework's quit.
    std::atomic<zeq::ZEQ*> m_zeq{nullptr};
    std::shared_ptr<device::IDeviceLib> m_deviceLib;
    // Whole 64-bit stamps for readers on other threads.
    std::atomic<uint64_t> m_startTime;
    std::atomic<uint64_t> m_firstLocationTime{0};
    std::atomic<uint64_t> m_lastLocationTime;
    bool m_complete = false;
    std::atomic<bool> m_retired{false};
    std::atomic<bool> m_quitAsked{false};
    base::Mutex m_completeLock{MutexRank_Unranked, "ZokApplicationCompleteLock"};
};

}  // namespace quorvex

#endif
