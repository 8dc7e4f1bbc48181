#ifndef QUORVEX_ZEQ_ZOKABRIDGE_H
#define QUORVEX_ZEQ_ZOKABRIDGE_H

#include <cstdint>
#include <memory>
#include <string>

#include "Request.h"
#include "ZvObject.h"

namespace quorvex {
namespace zeq {

class AudioBridge;
class DeviceBridge;
class InstrumentationBridge;
class LogBridge;
class MediaBridge;
class OxtaBridge;
class PlayerBridge;
class RegistrationBridge;
class StorageBridge;
class TrelkZelpBridge;
class ZEQZelpHandler;

// The root "zoka" of the script-object tree, built by the hub's init and
// owned by the hub. It builds the system objects below it, routes every
// posted request (at once for objects that handle requests synchronously,
// else as a send job on the hub's pool), at the hub's start builds the core
// library with the transaction reporter "background" and hands it to the
// whole tree, and turns some system-data changes into script events.
//
// Its members are written only by createChildren, start and the
// destructor, which the hub calls from its own init, start and shutdown.
class ZokaBridge : public ZvObject {
public:
    enum Property { Debug = 0, ZelpUrl = 1, Options = 2, Started = 3 };
    enum Method { GetConfigList = 0, ParseJson = 1, ParseXml = 2, Quit = 3, SetConfigData = 4 };

    ZokaBridge();
    ~ZokaBridge() override;

    // Builds the system objects below the root; called once by the hub's
    // init after it registered the root.
    void createChildren();
    // Builds and starts the core library with the reporter, hands it to the
    // tree and listens to its system data.
    void start() override;
    // At hub shutdown, before the pool stops.
    void stop();
    // From the hub's postRequest, on the posting thread; failures are logged.
    // The request moves on into the pool's job. False when it was lost
    // without a hub or a pool that took the job; a missing target is a
    // protocol error, logged, not a loss.
    bool queueRequest(Request request);
    // The same with the target the hub has already looked up (empty: none,
    // reasons logged) and the registry generation of that lookup.
    bool queueRequest(Request request, std::shared_ptr<ZvObject> target, uint64_t generation);
    // The "config" event: the names of the system configuration.
    void sendConfigList();

    bool invoke(int method, const Request& request) override;
    bool getProperty(int property, base::Variant* value) override;
    void systemDataChanged(const std::string& parameter) override;

    // The reporter of the library's own transactions; empty before start.
    std::shared_ptr<ZEQZelpHandler> reporter() const { return m_reporter; }

    // Deepest nesting zoka.parseJson (arrays and objects) and zoka.parseXml
    // (elements) take: deeper JSON is refused before it is parsed, deeper
    // XML before it is answered. Both are parsed on the hub's pool, where
    // parsing, the answer and its copies for the connections take stack in
    // proportion to the depth: at this depth under 20 KB of a pool thread's
    // 98,304 bytes in an optimised build, and under 64 KiB in the sanitizer
    // builds, whose frames are about six times larger.
    static constexpr int kMaxParsedNesting = 32;

    // The request's argument as text; found tells whether one was obtained
    // (a null value does not convert), else the default is returned.
    static std::string stringArgument(const Request& request, const char* name, bool* found,
                                      const std::string& defaultValue = std::string());
    // The argument as a signed 32-bit number (the low 32 bits of a larger
    // one); found is false when it is missing or does not convert.
    static int32_t integerArgument(const Request& request, const char* name, bool* found);
    // The argument as an unsigned 64-bit number: an integer as it is, another
    // number (or text holding one) truncated toward zero, saturating at the
    // ends of the range; found is false when it is missing or does not
    // convert.
    static uint64_t unsignedArgument(const Request& request, const char* name, bool* found);

private:
    // The integer "id" and a text argument, each reported when missing.
    bool idAndText(const Request& request, int method, const char* textName, int32_t* id, std::string* text);
    bool parseJson(const Request& request);
    bool parseXml(const Request& request);
    bool setConfigData(const Request& request);

    // In creation order; the destructor releases them in reverse.
    std::shared_ptr<AudioBridge> m_audio;
    std::shared_ptr<DeviceBridge> m_device;
    std::shared_ptr<MediaBridge> m_media;
    std::shared_ptr<PlayerBridge> m_player;
    std::shared_ptr<LogBridge> m_log;
    std::shared_ptr<StorageBridge> m_storage;
    std::shared_ptr<OxtaBridge> m_oxta;
    std::shared_ptr<RegistrationBridge> m_registration;
    std::shared_ptr<TrelkZelpBridge> m_trelkzelp;
    std::shared_ptr<InstrumentationBridge> m_instrumentation;
    std::shared_ptr<ZEQZelpHandler> m_reporter;
};

}  // namespace zeq
}  // namespace quorvex

#endif
