// The command base, and the commands of the session and the server time.
#include "NVLog.h"
#include "NorvaCommand.h"
#include "NorvaQuery.h"
#include "NorvaService.h"
#include "WNorvaOAI.h"

namespace W {

NorvaServiceCMD::~NorvaServiceCMD() = default;

bool NorvaServiceCMD::cancelled(UINT64 reference, const char* where) const {
    NorvaService* service = m_pOAI ? m_pOAI->getService() : nullptr;
    if (!service || !service->getCancelStatus(reference)) return false;
    NV_TRACE_IN(where, 0, "[--%s] Canceled", where);
    return true;
}

void NorvaServiceCMD::logRequest(const char* function) const {
    NV_TRACE_IN(function, 0, "URL:[%s]\n", m_url.c_str());
    NV_TRACE_IN(function, 0, "BODY:[%s]\n", m_body.c_str());
}

void NorvaGetAuthSeedkeyCMD::MakeURL() {
    m_url += "/openapi/service/norva/auth/seedkey";
    logRequest(__FUNCTION__);
}

int NorvaGetAuthSeedkeyCMD::ParseSessionInfo(const std::string& payload, WNVSession& session) {
    return NorvaAnswer::frame(__FUNCTION__, payload, [&](const Json::Value& root) {
        const Json::Value& found = root["session"];
        session.setSessionID(NorvaAnswer::text(found, "id"));
        session.setUserID(NorvaAnswer::text(found["user"], "id"));
        session.setSeedKey(NorvaAnswer::text(found, "seedkey"));
        session.setExpireTime(WDateTime::fromString(NorvaAnswer::text(found, "expired"), 2, 1));
        return 0;
    });
}

void NorvaGetLocaltimeCMD::MakeURL(const WContentProvider& provider) {
    m_url += "/openapi/service/norva/conf/localtime?" +
             NorvaQuery::options(provider,
                                 NorvaQuery::COUNTRY_ALWAYS | NorvaQuery::HEADEND | NorvaQuery::DEVICE_OR_N);
    logRequest(__FUNCTION__);
}

int NorvaGetLocaltimeCMD::ParseLocaltime(const std::string& payload, WNVLocaltime& localtime) {
    return NorvaAnswer::frame(__FUNCTION__, payload, [&](const Json::Value& root) {
        localtime.setUTC(WDateTime::fromString(NorvaAnswer::text(root, "date"), 2, 1));
        localtime.setLocaltime(WDateTime::fromString(NorvaAnswer::text(root, "localdate"), 3, 0));
        localtime.setTimezone(NorvaAnswer::text(root, "timezone"));
        localtime.setDifference(WDateTime::fromString(NorvaAnswer::text(root, "difference"), 4, -1));
        return 0;
    });
}

void NorvaGetServerUrlCMD::MakeURL(const WContentProvider& provider) {
    m_url +=
        "/openapi/service/norva/conf/server?" + NorvaQuery::options(provider, NorvaQuery::COUNTRY_ALWAYS);
    logRequest(__FUNCTION__);
}

int NorvaGetServerUrlCMD::ParseServerUrl(const std::string& payload, WDateTime base, std::string& url,
                                         WDateTime& expired) {
    return NorvaAnswer::frame(__FUNCTION__, payload, [&](const Json::Value& root) {
        url = NorvaAnswer::text(root, "url");
        expired = WDateTime::fromString(NorvaAnswer::text(root, "expired"), 2, 1);
        if (base.isValid()) expired.setOffset(base.getOffsetSign(), base.getOffsetTime());
        return 0;
    });
}

}  // namespace W
