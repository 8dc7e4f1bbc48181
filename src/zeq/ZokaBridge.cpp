#include "ZokaBridge.h"

#include "IZokLib.h"
#include "Log.h"
#include "SecretMembers.h"
#include "SystemData.h"
#include "ZEQ.h"
#include "ZEQSendJob.h"

namespace quorvex {
namespace zeq {

using base::Log;

ZokaBridge::ZokaBridge() : ZvObject("zoka", nullptr, nullptr) {}

void ZokaBridge::createChildren() {}

void ZokaBridge::start() {
    const std::shared_ptr<IZokLib> library = IZokLib::create();
    if (!library) {
        Log::error(TRACE_ZEQ, "No core library to start");
        return;
    }
    setLibrary(library);
    updatePath();
    listenToSystemData();
    updatePath();
}

void ZokaBridge::stop() {}

void ZokaBridge::queueRequest(const Request& request) {
    ZEQ* zeq = hub();
    if (!zeq) return;
    const std::shared_ptr<ZvObject> target = zeq->findTarget(request);
    if (!target) {
        Log::error(TRACE_ZEQ, "protocol error. Can't find object. %s",
                   SecretMembers::maskedJson(request.request).c_str());
        return;
    }
    if (target->handlesSynchronously(request)) {
        target->handleRequest(request);
        return;
    }
    // Dropped without a word while the hub is not running.
    zeq->postJob(new ZEQSendJob(request, this));
}

void ZokaBridge::systemDataChanged(const std::string& parameter) {
    if (parameter != "testDriverIPAddress") return;
    ZEQ* zeq = hub();
    const std::shared_ptr<IZokLib> zokLib = library();
    if (!zeq || !zokLib) return;
    if (const std::shared_ptr<config::SystemData> systemData = zokLib->getSystemData())
        zeq->startTelnetServer(systemData->getTestDriverIpAddress());
}

}  // namespace zeq
}  // namespace quorvex
