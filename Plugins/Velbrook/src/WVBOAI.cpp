#include "WVBOAI.h"

#include <libxml/tree.h>

#include <filesystem>
#include <new>

#include "VBLog.h"
#include "VBService.h"
#include "VBXml.h"

namespace W {

const char WVBOAI::kProviderName[] = "Velbrook";
const char WVBOAI::kOperatingServer[] = "https://provision.velbrook.tv";
const char WVBOAI::kStagingServer[] = "https://provision-stg.velbrook.tv";
const char WVBOAI::kRegistrationServer[] = "https://register.velbrook.tv";

WVBOAI::WVBOAI() {
    m_provider = WContentProvider(kProviderName, SERVICE_VELBROOK);
    m_service = new (std::nothrow) VBService(kProviderName, m_provider);
    if (m_service) m_service->setCommandRelease(&WVBOAI::releaseCommand, this);
}

// The service goes first: it flushes the framework's queue, so that no
// completion runs into what goes after, and releases the commands of the
// requests in flight; then the commands never issued, and the content
// downloader's folder with the files of fetches that never completed.
WVBOAI::~WVBOAI() {
    delete m_service;
    m_service = nullptr;
    cleanupCMD();
    {
        std::lock_guard<std::mutex> hold(m_downloadLock);
        if (!m_downloadFolder.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(m_downloadFolder, ignored);
        }
    }
    std::lock_guard<std::mutex> hold(m_baseLock);
    m_serverBaseURL.clear();
}

std::string WVBOAI::getServerBaseURL() const {
    std::lock_guard<std::mutex> hold(m_baseLock);
    return m_serverBaseURL;
}

void WVBOAI::addCMD(VBServiceCMD* command) {
    std::lock_guard<std::mutex> hold(m_commandLock);
    m_commands.push_back(command);
}

void WVBOAI::cleanupCMD(VBServiceCMD* command) {
    std::lock_guard<std::mutex> hold(m_commandLock);
    for (auto it = m_commands.begin(); it != m_commands.end(); ++it) {
        if (*it != command) continue;
        m_commands.erase(it);
        delete command;
        return;
    }
}

void WVBOAI::cleanupCMD() {
    std::lock_guard<std::mutex> hold(m_commandLock);
    for (VBServiceCMD* command : m_commands) delete command;
    m_commands.clear();
}

void WVBOAI::releaseCommand(VBServiceCMD* command, void* self) {
    WVBOAI& plugin = *static_cast<WVBOAI*>(self);
    {
        std::lock_guard<std::mutex> hold(plugin.m_commandLock);
        plugin.m_commands.remove(command);
    }
    // Also the commands never listed (the content downloader's).
    delete command;
}

void WVBOAI::setWRequestStatus(unsigned int key, uint64_t reference, int status, WRequestStatus& record) {
    record.setRequestID(key);
    record.setReqRefernce(reference);
    record.setWStatus(status);
}

int WVBOAI::unsupported(const char* operation, WRequestStatus* status) {
    VB_LOG_ERROR_IN(operation, -15);
    if (status) setWRequestStatus(0, 0, -15, *status);
    return -15;
}

int WVBOAI::login(const std::string&, const std::string&, FnVBLogin, void*, WRequestStatus& status) {
    return unsupported("login", &status);
}

int WVBOAI::logout(FnVBLogout, void*, WRequestStatus& status) {
    return unsupported("logout", &status);
}

int WVBOAI::retrieveExceptions(std::list<WException*>&) {
    return unsupported("retrieveExceptions", nullptr);
}

int WVBOAI::resolveException(WException*, FnVBException, void*, WRequestStatus& status) {
    return unsupported("resolveException", &status);
}

int WVBOAI::unregisterVB(FnVBAccount, void*, WRequestStatus& status) {
    return unsupported("unregisterVB", &status);
}

int WVBOAI::retrieveGroupGallery(const WGroup&, VB_CONTENT_TYPE, unsigned, VB_SEARCH_DIRECTION,
                                 VB_OPTION_SORT, VB_OPTION_ORDER, FnVBContentList, void*,
                                 WRequestStatus& status) {
    return unsupported("retrieveGroupGallery", &status);
}

int WVBOAI::updateContent(const WContent&, const std::string&, FnVBContentText, void*,
                          WRequestStatus& status) {
    return unsupported("updateContent", &status);
}

int WVBOAI::updateComment(const WComment&, FnVBComment, void*, WRequestStatus& status) {
    return unsupported("updateComment", &status);
}

int WVBOAI::cancel(const WContentProvider& provider, uint64_t reference) {
    VB_TRACE("[++ WVBOAI::cancel Requested]");
    if (!m_service) return -58;
    if (!m_service->isLoggedIn()) {
        VB_LOG_ERROR(-202);
        return -202;
    }
    if (provider.getID() != m_provider.getID()) {
        VB_LOG_ERROR(-1);
        return -1;
    }
    const int result = m_service->setCancelStatus(reference);
    VB_TRACE("[-- WVBOAI::cancel Requested]");
    return result;
}

int WVBOAI::progressStatus(const WContentProvider& provider, double& done, double& total,
                           uint64_t reference) {
    VB_TRACE("[++ WVBOAI::Progress Status]");
    if (!m_service) return -58;
    if (!m_service->isLoggedIn()) {
        VB_LOG_ERROR(-202);
        return -202;
    }
    if (provider.getID() != m_provider.getID()) {
        done = 0;
        total = 0;
        VB_LOG_ERROR(-1);
        return -1;
    }
    const int result = m_service->getProgressStatus(done, total, reference);
    VB_TRACE("[-- WVBOAI::Progress Status]");
    return result;
}

namespace {

// Runs done with the plug-in object of a command of class C, when it has one.
template <class C, class Done>
void complete(VBServiceCMD* command, Done done) {
    C* typed = static_cast<C*>(command);
    if (typed->plugin) done(*typed->plugin, typed);
}

}  // namespace

uint64_t WVBOAI::cbFnRequestCompleted(SESSION_STATUS status, const HttpResponse& response,
                                      VBServiceCMD* command, uint64_t reference) {
    if (!command) {
        VB_TRACE("[WVBOAI:: cbFnRequestCompleted pCmd NULL]");
        return reference;
    }
    switch (command->getCMDKey()) {
        case RegisterVBCMD::kKey:
            complete<RegisterVBCMD>(command, [&](WVBOAI& plugin, RegisterVBCMD* typed) {
                plugin.cbRegisterDone(status, response, typed, reference);
            });
            break;
        case AuthVBCMD::kKey:
            complete<AuthVBCMD>(command, [&](WVBOAI& plugin, AuthVBCMD* typed) {
                plugin.cbAuthDone(status, response, typed, reference);
            });
            break;
        case VBDownloadCMD::kKey:
            complete<VBDownloadCMD>(command, [&](WVBOAI& plugin, VBDownloadCMD* typed) {
                plugin.cbDownloadDone(status, response, typed, reference);
            });
            break;
        case VBDirectDownloadCMD::kKey:
            complete<VBDirectDownloadCMD>(command, [&](WVBOAI& plugin, VBDirectDownloadCMD* typed) {
                plugin.cbVBDownloadDone(status, response, typed, reference);
            });
            break;
        case GroupListRetrievalCMD::kKey:
            complete<GroupListRetrievalCMD>(command, [&](WVBOAI& plugin, GroupListRetrievalCMD* typed) {
                plugin.cbGroupListRetrievalDone(status, response, typed, reference);
            });
            break;
        case GroupCreationCMD::kKey:
            complete<GroupCreationCMD>(command, [&](WVBOAI& plugin, GroupCreationCMD* typed) {
                plugin.cbGroupCreationDone(status, response, typed, reference);
            });
            break;
        case GroupDeletionCMD::kKey:
            complete<GroupDeletionCMD>(command, [&](WVBOAI& plugin, GroupDeletionCMD* typed) {
                plugin.cbGroupDeletionDone(status, response, typed, reference);
            });
            break;
        case ContentCreationCMD::kKey:
            complete<ContentCreationCMD>(command, [&](WVBOAI& plugin, ContentCreationCMD* typed) {
                plugin.cbContentCreationDone(status, response, typed, reference);
            });
            break;
        case ContentDeletionCMD::kKey:
            complete<ContentDeletionCMD>(command, [&](WVBOAI& plugin, ContentDeletionCMD* typed) {
                plugin.cbContentDeletionDone(status, response, typed, reference);
            });
            break;
        case ContentViewCMD::kKey:
            complete<ContentViewCMD>(command, [&](WVBOAI& plugin, ContentViewCMD* typed) {
                plugin.cbContentViewDone(status, response, typed, reference);
            });
            break;
        case CommentsRetrievalCMD::kKey:
            complete<CommentsRetrievalCMD>(command, [&](WVBOAI& plugin, CommentsRetrievalCMD* typed) {
                plugin.cbCommentsRetrievalDone(status, response, typed, reference);
            });
            break;
        case CommentCreationCMD::kKey:
            complete<CommentCreationCMD>(command, [&](WVBOAI& plugin, CommentCreationCMD* typed) {
                plugin.cbCommentCreationDone(status, response, typed, reference);
            });
            break;
        case CommentDeletionCMD::kKey:
            complete<CommentDeletionCMD>(command, [&](WVBOAI& plugin, CommentDeletionCMD* typed) {
                plugin.cbCommentDeletionDone(status, response, typed, reference);
            });
            break;
        case CommentViewCMD::kKey:
            complete<CommentViewCMD>(command, [&](WVBOAI& plugin, CommentViewCMD* typed) {
                plugin.cbCommentViewDone(status, response, typed, reference);
            });
            break;
        case GroupFeedsRetrievalCMD::kKey:
            complete<GroupFeedsRetrievalCMD>(command, [&](WVBOAI& plugin, GroupFeedsRetrievalCMD* typed) {
                plugin.cbGroupFeedsRetrievalDone(status, response, typed, reference);
            });
            break;
        default:
            break;
    }
    return reference;
}

int WVBOAI::resultOf(SESSION_STATUS status, const HttpResponse& response, const std::function<int()>& parse,
                     bool alsoOn500) {
    if (status != 0) return VBService::getBrastleSTATUS(status);
    const int code = response.getHttpResponseCode();
    if (code == 200 || (alsoOn500 && code == 500)) return parse();
    return VBService::getBrastleSTATUS(VBService::getVBSTATUS(code));
}

int WVBOAI::refusal(const char* operation, unsigned int key, WRequestStatus& status) {
    if (!m_service) return -58;
    return m_service->isLoggedIn() ? 0 : refuse(operation, key, -202, status);
}

int WVBOAI::refuse(const char* operation, unsigned int key, int result, WRequestStatus& status) {
    VB_LOG_ERROR_IN(operation, result);
    setWRequestStatus(key, 0, result, status);
    return result;
}

int WVBOAI::issueSigned(const char* operation, VBServiceCMD* command, HTTP_REQUEST_TYPE type,
                        const std::string& operationPath, const std::string& query, const std::string& body,
                        const VBHeaders& extra, WRequestStatus& status) {
    const unsigned int key = command->getCMDKey();
    const std::string signingPath = std::string(VBService::kServicePath) + operationPath;
    VBHeaders headers = extra;
    int result = signRequest(signingPath, headers);
    if (result != 0) {
        delete command;
        return refuse(operation, key, result, status);
    }
    addCMD(command);
    uint64_t reference = 0;
    const std::string url = getServerBaseURL() + signingPath + query;
    result = type == HTTP_GET
                 ? m_service->getDataRequest(url, headers, body, command, reference, &cbFnRequestCompleted)
                 : m_service->postDataRequest(url, headers, body, command, reference, &cbFnRequestCompleted);
    if (result != 0) VB_LOG_ERROR_IN(operation, result);
    setWRequestStatus(key, reference, result, status);
    return result;
}

int WVBOAI::signRequest(const std::string& signingPath, VBHeaders& headers) const {
    return m_service->signHeaders(signingPath, m_service->getAppID(), m_service->getAuthToken(),
                                  m_service->getDUID(), m_service->getAppSecret(), headers);
}

int WVBOAI::readAnswer(const char* function, const std::string& text, const char* rootName,
                       const std::function<int(const xmlpp::Node*)>& onChild,
                       const std::function<void()>& onException) {
    try {
        const VBXml::Answer answer(text);
        const xmlpp::Node* root = answer.root();
        if (!root || VBXml::name(root) != rootName || !root->cobj()->children) {
            VB_LOG_ERROR_IN(function, -16);
            return -16;
        }
        for (const xmlpp::Node* child = VBXml::firstChild(root); child; child = VBXml::next(child)) {
            const int status = onChild(child);
            if (status == 0) continue;
            if (status < 0) VB_LOG_ERROR_IN(function, status);
            return status;
        }
        return 0;
    } catch (const std::exception& error) {
        onException();
        CCDebug::Print<CWCCDebug>(5, 0, "[%s:%d] Exception Caught: %s", function, __LINE__, error.what());
    } catch (...) {
        onException();
        CCDebug::Print<CWCCDebug>(5, 0, "[%s:%d] Exception Caught: %s", function, __LINE__,
                                  "unknown exception");
    }
    VB_LOG_ERROR_IN(function, -500);
    return -500;
}

int WVBOAI::readEnvelope(const char* function, const std::string& text,
                         const std::function<int(const std::string& stat, const xmlpp::Node* result)>& onStat,
                         const std::function<int(const xmlpp::Node* data)>& onData,
                         const std::function<void()>& onException) {
    return readAnswer(
        function, text, "rsp",
        [&](const xmlpp::Node* child) {
            if (VBXml::isElement(child, "result")) return onStat(VBService::getReponseStatus(child), child);
            if (VBXml::isElement(child, "data")) return onData(child);
            return 0;
        },
        onException);
}

}  // namespace W
