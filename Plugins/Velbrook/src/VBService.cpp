#include "VBService.h"

#include "HttpDelegator.h"

namespace W {

const char VBService::kServicePath[] = "/openapi/service/velbrook/";

VBService::VBService(const std::string& name, const WContentProvider& provider) : m_name(name) {
    {
        std::lock_guard<std::mutex> hold(m_argumentLock);
        m_magicID = static_cast<uint32_t>(provider.getID());
        m_arguments.clear();
    }
    m_delegator = HttpDelegator::getInstance();
}

VBService::~VBService() {}

bool VBService::isLoggedIn() const {
    std::lock_guard<std::mutex> hold(m_credentialLock);
    return !m_authToken.empty();
}

std::string VBService::getUserID() const {
    std::lock_guard<std::mutex> hold(m_credentialLock);
    return m_userID;
}

void VBService::setUserID(const std::string& id) {
    std::lock_guard<std::mutex> hold(m_credentialLock);
    m_userID = id;
}

std::string VBService::getAppID() const {
    std::lock_guard<std::mutex> hold(m_credentialLock);
    return m_appID;
}

std::string VBService::getAuthToken() const {
    std::lock_guard<std::mutex> hold(m_credentialLock);
    return m_authToken;
}

std::string VBService::getAppSecret() const {
    std::lock_guard<std::mutex> hold(m_credentialLock);
    return m_appSecret;
}

std::string VBService::getDUID() const {
    std::lock_guard<std::mutex> hold(m_credentialLock);
    return m_duid;
}

}  // namespace W
