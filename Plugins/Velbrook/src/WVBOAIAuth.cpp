// Provisioning, registration and authentication, and the reader of the
// upload-address answer.
#include <new>

#include "VBLog.h"
#include "VBService.h"
#include "VBXml.h"
#include "WConfigManager.h"
#include "WVBOAI.h"

namespace W {

namespace {

// A host name or address with an optional port, and nothing that would
// change the rest of an address built on it.
bool isHostText(const std::string& address) {
    if (address.empty()) return false;
    for (unsigned char c : address)
        if (!std::isalnum(c) && c != '-' && c != '.' && c != ':' && c != '[' && c != ']') return false;
    return true;
}

// The four credentials of the provider's configuration into the command;
// false when one is empty.
template <class Command>
bool readCredentials(const WContentProvider& provider, Command& command) {
    const WConfigManager& config = *WConfigManager::getInstance();
    command.authToken = config.getCPOption(provider, "AuthToken").toString();
    command.appSecret = config.getCPOption(provider, "app_secret").toString();
    command.appID = config.getCPOption(provider, "app_id").toString();
    command.duid = config.getCPOption(provider, "duid").toString();
    return !command.authToken.empty() && !command.appSecret.empty() && !command.appID.empty() &&
           !command.duid.empty();
}

}  // namespace

// The signed POST of an account request to base + the service path +
// operation path, after the command was made.
template <class Command>
int WVBOAI::sendAccountRequest(const char* operation, Command* command, const std::string& base,
                               const std::string& operationPath, WRequestStatus& status) {
    const unsigned int key = Command::kKey;
    VBHeaders headers;
    const std::string signingPath = std::string(VBService::kServicePath) + operationPath;
    int result = m_service->signHeaders(signingPath, command->appID, command->authToken, command->duid,
                                        command->appSecret, headers);
    if (result != 0) {
        VB_LOG_ERROR_IN(operation, result);
        setWRequestStatus(key, 0, result, status);
        delete command;
        return result;
    }
    addCMD(command);
    uint64_t reference = 0;
    result = m_service->postDataRequest(base + signingPath, headers, "", command, reference,
                                        &cbFnRequestCompleted);
    if (result != 0) VB_LOG_ERROR_IN(operation, result);
    setWRequestStatus(key, reference, result, status);
    return result;
}

// Makes the command of an account request from the configuration.
template <class Command>
Command* WVBOAI::makeAccountCommand(const char* operation, FnVBAccount callback, void* userData,
                                    WRequestStatus& status) {
    Command* command = new (std::nothrow) Command(m_provider);
    if (!command) {
        VB_LOG_ERROR_IN(operation, -3);
        setWRequestStatus(Command::kKey, 0, -3, status);
        return nullptr;
    }
    if (!readCredentials(m_provider, *command)) {
        delete command;
        VB_LOG_ERROR_IN(operation, -1);
        setWRequestStatus(Command::kKey, 0, -1, status);
        return nullptr;
    }
    command->callback = callback;
    command->userData = userData;
    command->plugin = this;
    command->setCMDKey(Command::kKey);
    return command;
}

int WVBOAI::registerVB(FnVBAccount callback, void* userData, WRequestStatus& status) {
    if (!m_service) return -58;
    RegisterVBCMD* command = makeAccountCommand<RegisterVBCMD>("registerVB", callback, userData, status);
    if (!command) return status.getWStatus();
    return sendAccountRequest("registerVB", command, kRegistrationServer, "service/register", status);
}

int WVBOAI::authVB(FnVBAccount callback, void* userData, WRequestStatus& status) {
    if (!m_service) return -58;
    AuthVBCMD* command = makeAccountCommand<AuthVBCMD>("authVB", callback, userData, status);
    if (!command) return status.getWStatus();

    const WVariant serverType = WConfigManager::getInstance()->getCPOption(m_provider, "__SERVER_TYPE__");
    std::string server;
    if (serverType.isNull()) {
        VB_TRACE("[WVBOAI::authVB =>There is no given server type: use operating server for Velbrook]");
        server = kOperatingServer;
    } else if (serverType.toString() == "OPERATING") {
        VB_TRACE("[WVBOAI::authVB =>use operating server for Velbrook]");
        server = kOperatingServer;
    } else {
        VB_TRACE("[WVBOAI::authVB =>use staging server for Velbrook]");
        server = kStagingServer;
    }
    HttpResponse response;
    int result = m_service->retrieveFData(
        server + "/v2/gld/provision/prov?" + "model=" + "VEL_BROOK" + "&csc=" + "&mcc=" + "&mnc=", "",
        response);
    if (result >= 0) result = getDomainNameDone(response);
    if (result < 0) {
        VB_LOG_ERROR(result);
        setWRequestStatus(AuthVBCMD::kKey, 0, result, status);
        delete command;
        return result;
    }
    return sendAccountRequest("authVB", command, getServerBaseURL(), "auth", status);
}

int WVBOAI::getDomainNameDone(const HttpResponse& response) {
    VB_TRACE("[++ WVBOAI::getDomainNameDone]");
    const int code = response.getHttpResponseCode();
    if (code != 200) return VBService::getBrastleSTATUS(VBService::getVBSTATUS(code));
    return parseString(response.getPayload());
}

int WVBOAI::parseString(const std::string& text) {
    std::string base;
    const int result = readAnswer("parseString", text, "ProvisionReturn", [&](const xmlpp::Node* entry) {
        if (!VBXml::isElement(entry, "primary") || VBService::getEntryContent("name", entry) != "vel_brook")
            return 0;
        const std::string port = VBService::getEntryContent("port", entry);
        if (port != "80" && port != "443") return -16;
        const std::string address = VBService::getEntryContent("address", entry);
        if (address.empty()) return 0;
        if (!isHostText(address)) return -16;
        // Signed requests carry the user's token: never in the clear,
        // whichever port the entry names.
        base = "https://" + address;
        return 0;
    });
    if (result != 0) return result;
    std::lock_guard<std::mutex> hold(m_baseLock);
    if (!base.empty()) m_serverBaseURL = base;
    if (!m_serverBaseURL.empty()) return 0;
    VB_LOG_ERROR(-16);
    return -16;
}

int WVBOAI::getUploadUrlDone(const HttpResponse& response, WContent& content) {
    VB_TRACE("[++ WVBOAI::getUploadUrlDone]");
    const int code = response.getHttpResponseCode();
    if (code != 200) return VBService::getBrastleSTATUS(VBService::getVBSTATUS(code));
    return parseString(response.getPayload(), content);
}

int WVBOAI::parseString(const std::string& text, WContent& content) {
    return readEnvelope(
        "parseString", text,
        [](const std::string& stat, const xmlpp::Node*) { return stat == "fail" ? -16 : 0; },
        [&](const xmlpp::Node* data) {
            content.setUID(VBService::getEntryContent("contentId", data));
            content.setResourceURL(VBService::getEntryContent("uploadUrl", data));
            return 0;
        });
}

int WVBOAI::parseAuthStatus(const std::string& text, VBServiceCMD* command) {
    if (!command || !static_cast<AuthVBCMD*>(command)->plugin) return -58;
    return readEnvelope(
        "parseAuthStatus", text,
        [&](const std::string& stat, const xmlpp::Node* result) {
            if (stat == "fail") return -208;
            if (stat == "ok") m_service->setUserCredential(result, m_provider);
            return 0;
        },
        [](const xmlpp::Node*) { return 0; });
}

int WVBOAI::parseRegisterStatus(const std::string& text, VBServiceCMD* command) {
    if (!command || !static_cast<RegisterVBCMD*>(command)->plugin) return -58;
    return readEnvelope(
        "parseRegisterStatus", text,
        [](const std::string& stat, const xmlpp::Node*) { return stat == "fail" ? -16 : 0; },
        [](const xmlpp::Node*) { return 0; });
}

// Both completions: the credentials are cleared where no caller waits or
// the caller cancelled after the answer came.
template <class Command>
void WVBOAI::finishAccount(int result, Command* command, uint64_t reference) {
    if (!command->callback) {
        m_service->setUserCredential(nullptr, m_provider);
        return;
    }
    if (m_service->getCancelStatus(reference) && m_service->getRespondStatus(reference)) {
        m_service->setUserCredential(nullptr, m_provider);
        result = 600;
    }
    command->callback(result, m_provider, reference, command->userData);
}

uint64_t WVBOAI::cbAuthDone(SESSION_STATUS status, const HttpResponse& response, AuthVBCMD* command,
                            uint64_t reference) {
    return completion("cbAuthDone", nullptr, command, response, reference, [&] {
        const int result = resultOf(
            status, response, [&] { return parseAuthStatus(response.getPayload(), command); }, true);
        finishAccount(result, command, reference);
    });
}

uint64_t WVBOAI::cbRegisterDone(SESSION_STATUS status, const HttpResponse& response, RegisterVBCMD* command,
                                uint64_t reference) {
    return completion("cbRegisterDone", nullptr, command, response, reference, [&] {
        const int result =
            resultOf(status, response, [&] { return parseRegisterStatus(response.getPayload(), command); });
        finishAccount(result, command, reference);
    });
}

}  // namespace W
