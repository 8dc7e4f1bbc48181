#include "TrelkZelpBridge.h"

#include "IZelpLib.h"
#include "IZokLib.h"
#include "SecretMembers.h"
#include "TRELKZelpHandler.h"
#include "Time.h"
#include "TrelkEntities.h"
#include "TrelkPairRequest.h"
#include "Zelp.h"
#include "ZokaBridge.h"

namespace quorvex {
namespace zeq {

using base::Variant;

namespace {

const ZvObject::MethodInfo* trelkZelpMethods() {
    static const ZvObject::MethodInfo table[] = {
        {"abort", ZvObject::argumentNames("controllerUuid")},
        {"pair", ZvObject::argumentNames("targetUuid", "cticket", "nonce", "controllerUuid", "pairDataHmac")},
        {nullptr, {}},
    };
    return table;
}

}  // namespace

TrelkZelpBridge::TrelkZelpBridge() : ZvObject("trelkzelp", nullptr, trelkZelpMethods()) {
    for (const char* name : {"cticket", "pairDataHmac", "targetsharedsecret", "controllersharedsecret",
                             "grantdatahmac", "nonce"})
        SecretMembers::add(name);
}

IZelpLib* TrelkZelpBridge::zelpLib() const {
    return dynamic_cast<IZelpLib*>(library().get());
}

bool TrelkZelpBridge::invoke(int method, const Request& request) {
    switch (method) {
        case Abort: {
            bool found = false;
            const std::string controller = ZokaBridge::stringArgument(request, "controllerUuid", &found);
            if (!found) {
                missingArgumentAt(Abort, "controllerUuid");
                return false;
            }
            base::ScopedMutex lock(m_mutex);
            const auto entry = m_activePairings.find(controller);
            if (entry != m_activePairings.end()) {
                abortPairing(entry->second);
                m_activePairings.erase(entry);
            }
            return true;
        }
        case Pair:
            return pair(request);
        default:
            return ZvObject::invoke(method, request);
    }
}

void TrelkZelpBridge::abortPairing(const Pairing& pairing) {
    // The flag first: the reports of the engine winding down must say so.
    pairing.reporter->setAborted();
    pairing.engine->abort();
}

bool TrelkZelpBridge::pair(const Request& request) {
    bool found = false;
    const int32_t idx = ZokaBridge::integerArgument(request, "idx", &found);
    std::string texts[2];
    const char* const firstNames[] = {"targetUuid", "cticket"};
    for (int i = 0; i < 2; ++i) {
        texts[i] = ZokaBridge::stringArgument(request, firstNames[i], &found);
        if (!found) {
            missingArgumentAt(Pair, firstNames[i]);
            return false;
        }
    }
    const uint64_t nonce = ZokaBridge::unsignedArgument(request, "nonce", &found);
    if (!found) {
        missingArgumentAt(Pair, "nonce");
        return false;
    }
    const std::string controllerUuid = ZokaBridge::stringArgument(request, "controllerUuid", &found);
    if (!found) {
        missingArgumentAt(Pair, "controllerUuid");
        return false;
    }
    const std::string pairDataHmac = ZokaBridge::stringArgument(request, "pairDataHmac", &found);
    if (!found) {
        missingArgumentAt(Pair, "pairDataHmac");
        return false;
    }

    IZelpLib* lib = zelpLib();
    const auto reporter =
        std::make_shared<TRELKZelpHandler>(lib, weak_from_this(), "pairing", controllerUuid);
    zelp::Zelp engine(reporter, 0);
    zelp::TrelkPairRequest pairRequest(lib, texts[0], texts[1], nonce, controllerUuid, pairDataHmac);
    {
        base::ScopedMutex lock(m_mutex);
        const auto older = m_activePairings.find(controllerUuid);
        if (older != m_activePairings.end()) abortPairing(older->second);
        m_activePairings[controllerUuid] = Pairing{&engine, reporter};
    }
    std::shared_ptr<zelp::TrelkPairResponse> response;
    pairRequest.execute(response, engine);
    {
        base::ScopedMutex lock(m_mutex);
        // Only this call's own entry: a newer pairing for the controller
        // keeps its own.
        const auto entry = m_activePairings.find(controllerUuid);
        if (entry != m_activePairings.end() && entry->second.engine == &engine) m_activePairings.erase(entry);
    }
    if (!response || !response->resultSucceeded()) return true;

    Variant::StringMap data;
    uint64_t errorCode = 0;
    zelp::TrelkGrantValues grant;
    if (response->getControllerError(errorCode)) {
        data["trelkerror"] = true;
        data["errorcode"] = static_cast<long long>(errorCode);
        data["controlleruuid"] = controllerUuid;
    } else {
        response->getGrantData(grant);
        data["trelkerror"] = false;
        data["targetuuid"] = grant.targetUuid;
        data["targetuserid"] = grant.targetUserId;
        data["nonce"] = static_cast<double>(grant.nonce);
        data["controlleruuid"] = grant.controllerUuid;
        data["controlleruserid"] = grant.controllerUserId;
        data["controllersharedsecret"] = grant.controllerSharedSecret;
        data["grantdatahmac"] = grant.grantDataHmac;
        data["targetsharedsecret"] = response->getTargetSharedSecret();
    }
    Variant::StringMap event;
    event["idx"] = static_cast<long long>(idx);
    event["origin"] = "complete";
    event["result"] = "COMPLETE";
    event["data"] = Variant(std::move(data));
    sendConfidentialEvent("pairing", Variant(std::move(event)), static_cast<int64_t>(base::Time::monoMS()),
                          &request);
    return true;
}

}  // namespace zeq
}  // namespace quorvex
