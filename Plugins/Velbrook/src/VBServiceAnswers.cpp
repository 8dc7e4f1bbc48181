// The readers of the answer envelope, and the credentials an accepted
// authentication loads.
#include <libxml/tree.h>

#include "VBService.h"
#include "VBXml.h"
#include "WConfigManager.h"

namespace W {

std::string VBService::getReponseStatus(const xmlpp::Node* node) {
    return VBXml::text(VBXml::childElement(node, "stat"));
}

std::string VBService::extractRespInfo(const xmlpp::Node* node, std::string& stat) {
    stat.clear();
    if (!node) return std::string();
    stat = VBXml::text(VBXml::childElement(node, "stat"));
    return VBXml::text(VBXml::childElement(node, "desc"));
}

std::string VBService::extractErrorString(const xmlpp::Node* node, std::string& code) {
    code.clear();
    std::string desc;
    if (!VBXml::isElement(node)) return desc;
    VBXml::attribute(node, "code", code);
    VBXml::attribute(node, "desc", desc);
    if (code.empty()) code = VBXml::text(VBXml::childElement(node, "code"));
    if (desc.empty()) desc = VBXml::text(VBXml::childElement(node, "desc"));
    return desc;
}

std::string VBService::getEntryContent(const std::string& name, const xmlpp::Node* node) {
    std::string value;
    if (VBXml::attribute(node, name.c_str(), value)) return value;
    for (const xmlpp::Node* child = VBXml::firstChild(node); child; child = VBXml::next(child)) {
        // Only elements count: an XML comment or text is no entry.
        if (VBXml::isElement(child, name.c_str())) return VBXml::text(child);
    }
    return std::string();
}

void VBService::setUserCredential(const xmlpp::Node* node, const WContentProvider& provider) {
    if (!node) {
        std::lock_guard<std::mutex> hold(m_credentialLock);
        m_userID.clear();
        m_appID.clear();
        m_authToken.clear();
        m_appSecret.clear();
        m_duid.clear();
        return;
    }
    if (!node->cobj()->children) return;
    const WConfigManager& config = *WConfigManager::getInstance();
    const std::string appID = config.getCPOption(provider, "app_id").toString();
    const std::string token = config.getCPOption(provider, "AuthToken").toString();
    const std::string duid = config.getCPOption(provider, "duid").toString();
    const std::string secret = config.getCPOption(provider, "app_secret").toString();
    std::lock_guard<std::mutex> hold(m_credentialLock);
    m_appID = appID;
    m_authToken = token;
    m_duid = duid;
    m_appSecret = secret;
}

}  // namespace W
