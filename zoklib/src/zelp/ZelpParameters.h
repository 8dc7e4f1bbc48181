#ifndef QUORVEX_ZELP_ZELPPARAMETERS_H
#define QUORVEX_ZELP_ZELPPARAMETERS_H

#include <cstdint>
#include <memory>
#include <string>

#include "Entity.h"

namespace quorvex {

class IZelpLib;

namespace zelp {

// "playbackparameters": whether and how often heartbeats go out.
class PlaybackParameters : public archiving::Entity {
public:
    explicit PlaybackParameters(const std::string& namespacePrefix);

    void serialize(archiving::OutputArchive& archive) const override;
    // Both members are required.
    bool deserialize(archiving::InputArchive& archive) override;

    archiving::PrimitiveEntity<bool> sendHeartbeats;
    archiving::PrimitiveEntity<uint32_t> heartbeatInterval;
};

// "certstatusparams": the persisted certificate-status settings.
class CertStatusParams : public archiving::Entity {
public:
    explicit CertStatusParams(const std::string& namespacePrefix);

    void serialize(archiving::OutputArchive& archive) const override;
    // All three members are required.
    bool deserialize(archiving::InputArchive& archive) override;

    archiving::PrimitiveEntity<bool> enforce;
    archiving::PrimitiveEntity<uint32_t> permissiveWindow;
    archiving::PrimitiveEntity<uint32_t> vccFlushCache;
};

// "instrumentationparams": whether instrumentation is collected, and which events.
class InstrumentationParams : public archiving::Entity {
public:
    explicit InstrumentationParams(const std::string& namespacePrefix);

    void serialize(archiving::OutputArchive& archive) const override;
    // Both members are required.
    bool deserialize(archiving::InputArchive& archive) override;

    archiving::PrimitiveEntity<bool> enabled;
    archiving::PrimitiveEntity<std::string> events;
};

// "parameters": how the service tunes the device, carried by every answer
// and applied to the system data once the answer has passed its checks.
// Built with the defaults; a new answer starts from them again.
class ZelpParameters : public archiving::Entity {
public:
    // The bounds of the request time-out ("mintimeout"), in seconds: 0 or a
    // value that wraps negative would leave an exchange without a deadline,
    // and a huge one would let a stalled server hold it for good.
    static constexpr uint32_t MIN_TIMEOUT_FLOOR = 1;
    static constexpr uint32_t MIN_TIMEOUT_CEILING = 120;

    explicit ZelpParameters(const std::string& namespacePrefix);

    // The request time-out to use for a stored one, within the bounds.
    static int32_t boundedTimeout(int64_t seconds);

    void serialize(archiving::OutputArchive& archive) const override;
    // True when every required element was read: all but "testdriveripaddr"
    // and "instrumentationparams", whose absence leaves their defaults.
    bool deserialize(archiving::InputArchive& archive) override;

    // Hands the values to the library's system data; the certificate-status
    // values are persisted together. An unknown "loglevel" word is logged
    // and leaves the level. Release builds never take "testdriveripaddr":
    // it opens the debug console to the address it names. "mintimeout" is
    // held within its bounds.
    void applyTo(IZelpLib& lib) const;

    archiving::PrimitiveEntity<uint32_t> retryControl;
    archiving::PrimitiveEntity<uint32_t> minTimeout;
    archiving::PrimitiveEntity<uint32_t> logInterval;
    archiving::PrimitiveEntity<uint32_t> maxLogSize;
    archiving::PrimitiveEntity<std::string> logLevel;
    PlaybackParameters playback;
    CertStatusParams certStatus;
    archiving::PrimitiveEntity<std::string> testDriverIpAddress;
    InstrumentationParams instrumentation;
};

}  // namespace zelp
}  // namespace quorvex

#endif
