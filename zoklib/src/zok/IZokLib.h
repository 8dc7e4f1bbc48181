#ifndef QUORVEX_ZOK_IZOKLIB_H
#define QUORVEX_ZOK_IZOKLIB_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "Configuration.h"
#include "FactorySlot.h"

namespace quorvex {

class IZelpLib;
namespace config {
class SystemData;
}
namespace zelp {
class IZelpHandler;
}

// What the bridge hub and its script objects use of the core library: its
// system data, its shutdown and the data-path check. The core library
// (ZokLib) implements it; the application installs the factory
// (ZokLib::factory) through which the root script object builds and starts
// the library when the hub starts.
class IZokLib {
public:
    // Makes the observer of the control-protocol transactions that the
    // library runs on its own, for the library it is given.
    typedef std::function<std::shared_ptr<zelp::IZelpHandler>(IZelpLib* library)> HandlerMaker;
    typedef std::function<std::shared_ptr<IZokLib>(const HandlerMaker& makeHandler)> Factory;

    virtual ~IZokLib() = default;

    // The library's system data; it exists for the library's lifetime.
    virtual std::shared_ptr<config::SystemData> getSystemData() = 0;
    // At hub shutdown: releases what the library holds and stops its
    // services. Called once, on the thread that shuts the hub down.
    virtual void shutdown() = 0;

    // True when the configured data path exists; otherwise logs "Data path
    // must exist!" and answers false.
    static bool checkDataPath() { return base::Configuration::checkDataPath(); }

    // Builds, initialises and starts a core library with the observer the
    // maker makes; empty without a factory.
    static std::shared_ptr<IZokLib> create(const HandlerMaker& makeHandler) {
        const Factory factory = factorySlot().get();
        return factory ? factory(makeHandler) : std::shared_ptr<IZokLib>();
    }
    // An empty factory removes the installed one.
    static void setFactory(Factory factory) { factorySlot().set(std::move(factory)); }

private:
    static base::FactorySlot<Factory>& factorySlot() {
        static base::FactorySlot<Factory> slot;
        return slot;
    }
};

// The values of the core library's option group "ZOK Options" that the
// bridge hub reads. The group's options write them at start-up, before the
// hub exists; they are only read afterwards.
struct ZokConfiguration {
    // "trace-areas": areas and groups to switch on; "list" prints them.
    static inline std::string traceAreas;
    // "write-enabled-trace-only": the log file takes only records of
    // enabled trace areas.
    static inline bool writeEnabledTraceOnly = false;
    // "zeq-threadpool-threadcount": threads of the hub's request pool.
    static inline int32_t zeqThreadPoolThreadCount = 5;
    // "quit-deadline": milliseconds a quit may take before the process ends
    // by itself (zeq::QuitDeadline); 0 or less: no deadline.
    static inline int32_t quitDeadlineMs = 8000;
    // "zeq-console-trusted": the debug consoles show confidential values
    // (tickets, account keys); otherwise they are masked, as for any peer
    // that is not one of the runtime's own script hosts.
    static inline bool consoleTrusted = false;
};

// The values of the core library's options that it reads itself; the
// network tools read the peer-verification switch too.
struct ZokLibConfiguration {
    // "zelp-url": the control server's URL.
    static inline std::string zelpUrl;
    // "zelp-cert": the file of the control server's CA certificates; empty:
    // the deployment's built-in text.
    static inline std::string zelpCert;
    // "video-bitrate-ranges": "profile:min-max[,...]".
    static inline std::string videoBitrateRanges;
    static inline int32_t minAudioBitrate = 0;
    static inline int32_t maxAudioBitrate = -1;  // all ones: no limit
    // "disable-ssl-peer-verification" stores false; release builds keep
    // verification on whatever it says.
    static inline bool sslPeerVerification = true;
    // The CA text used when "zelp-cert" is empty. The deployment supplies
    // it; while it is empty every TLS check of the control server fails.
    static inline std::string builtInCaText;
};

}  // namespace quorvex

#endif
