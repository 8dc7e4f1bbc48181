#include "ZelpParameters.h"

#include "BuildKind.h"
#include "IZelpLib.h"
#include "Log.h"
#include "SecureStore.h"
#include "SystemData.h"
#include "TraceArea.h"

namespace quorvex {
namespace zelp {

namespace {

struct LogLevelWord {
    const char* word;
    int32_t level;
};

const LogLevelWord kLogLevels[] = {{"fatal", 60}, {"error", 50}, {"warn", 40},
                                   {"info", 30},  {"debug", 20}, {"trace", 10}};

int32_t asInt(uint32_t value) {
    return static_cast<int32_t>(value);
}

}  // namespace

PlaybackParameters::PlaybackParameters(const std::string& namespacePrefix)
    : Entity(namespacePrefix, "playbackparameters"),
      sendHeartbeats(namespacePrefix, "sendheartbeats", false),
      heartbeatInterval(namespacePrefix, "heartbeatinterval", 0) {}

void PlaybackParameters::serialize(archiving::OutputArchive& archive) const {
    archive.writeRecord(sendHeartbeats);
    archive.writeRecord(heartbeatInterval);
}

bool PlaybackParameters::deserialize(archiving::InputArchive& archive) {
    return archive.readRecord(sendHeartbeats) && archive.readRecord(heartbeatInterval);
}

CertStatusParams::CertStatusParams(const std::string& namespacePrefix)
    : Entity(namespacePrefix, "certstatusparams"),
      enforce(namespacePrefix, "enforce", false),
      permissiveWindow(namespacePrefix, "permissivewindow", 0),
      vccFlushCache(namespacePrefix, "vccflushcache", 0) {}

void CertStatusParams::serialize(archiving::OutputArchive& archive) const {
    archive.writeRecord(enforce);
    archive.writeRecord(permissiveWindow);
    archive.writeRecord(vccFlushCache);
}

bool CertStatusParams::deserialize(archiving::InputArchive& archive) {
    return archive.readRecord(enforce) && archive.readRecord(permissiveWindow) &&
           archive.readRecord(vccFlushCache);
}

InstrumentationParams::InstrumentationParams(const std::string& namespacePrefix)
    : Entity(namespacePrefix, "instrumentationparams"),
      enabled(namespacePrefix, "enabled", true),
      events(namespacePrefix, "events") {}

void InstrumentationParams::serialize(archiving::OutputArchive& archive) const {
    archive.writeRecord(enabled);
    archive.writeRecord(events);
}

bool InstrumentationParams::deserialize(archiving::InputArchive& archive) {
    return archive.readRecord(enabled) && archive.readRecord(events);
}

ZelpParameters::ZelpParameters(const std::string& namespacePrefix)
    : Entity(namespacePrefix, "parameters"),
      retryControl(namespacePrefix, "retrycontrol", 10),
      minTimeout(namespacePrefix, "mintimeout", 120),
      logInterval(namespacePrefix, "loginterval", 60),
      maxLogSize(namespacePrefix, "maxlogsize", 8000000),
      logLevel(namespacePrefix, "loglevel", "error"),
      playback(namespacePrefix),
      certStatus(namespacePrefix),
      testDriverIpAddress(namespacePrefix, "testdriveripaddr"),
      instrumentation(namespacePrefix) {}

int32_t ZelpParameters::boundedTimeout(int64_t seconds) {
    if (seconds < MIN_TIMEOUT_FLOOR) return MIN_TIMEOUT_FLOOR;
    if (seconds > MIN_TIMEOUT_CEILING) return MIN_TIMEOUT_CEILING;
    return static_cast<int32_t>(seconds);
}

void ZelpParameters::serialize(archiving::OutputArchive& archive) const {
    archive.writeRecord(retryControl);
    archive.writeRecord(minTimeout);
    archive.writeRecord(logInterval);
    archive.writeRecord(maxLogSize);
    archive.writeRecord(logLevel);
    archive.writeRecord(playback);
    archive.writeRecord(certStatus);
    archive.writeRecord(testDriverIpAddress);
    archive.writeRecord(instrumentation);
}

bool ZelpParameters::deserialize(archiving::InputArchive& archive) {
    if (!archive.readRecord(retryControl) || !archive.readRecord(minTimeout) ||
        !archive.readRecord(logInterval) || !archive.readRecord(maxLogSize) ||
        !archive.readRecord(logLevel) || !archive.readRecord(playback) || !archive.readRecord(certStatus))
        return false;
    archive.readRecord(testDriverIpAddress);
    archive.readRecord(instrumentation);
    return true;
}

void ZelpParameters::applyTo(IZelpLib& lib) const {
    const std::shared_ptr<config::SystemData> data = lib.getSystemData();
    if (!data) return;
    data->setRetryControl(asInt(retryControl.getValue()));
    data->setMinTimeout(boundedTimeout(minTimeout.getValue()));
    data->setLogInterval(asInt(logInterval.getValue()));
    if (!base::kReleaseBuild) data->setTestDriverIpAddress(testDriverIpAddress.getValue());
    data->setMaxLogSize(asInt(maxLogSize.getValue()));
    data->setSendHeartbeats(playback.sendHeartbeats.getValue());
    data->setHeartbeatInterval(asInt(playback.heartbeatInterval.getValue()));
    {
        config::SecureStore::Transaction transaction(data->getSecureStore());
        data->setCertStatusEnable(certStatus.enforce.getValue());
        data->setCertPermissiveWindow(certStatus.permissiveWindow.getValue());
        data->setCertVccFlushCache(certStatus.vccFlushCache.getValue());
    }
    data->setInstrumentationEnabled(instrumentation.enabled.getValue());
    data->setInstrumentationEvents(instrumentation.events.getValue());

    for (const LogLevelWord& level : kLogLevels) {
        if (logLevel.getValue() == level.word) {
            data->setLogLevel(level.level);
            return;
        }
    }
    base::Log::error(TRACE_ZELP, "Invalid log level [%s]", logLevel.getValue().c_str());
}

}  // namespace zelp
}  // namespace quorvex
