#include "NorvaService.h"

#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <new>
#include <vector>

#include "HttpDelegator.h"
#include "NVLog.h"
#include "WConfigManager.h"

namespace W {

namespace {

// How long the destructor waits for the completions of cancelled requests.
const auto kDrainTime = std::chrono::seconds(10);

}  // namespace

NorvaService::NorvaService(const std::string& name, const WContentProvider& provider) : m_name(name) {
    {
        std::lock_guard<std::mutex> hold(m_sessionMutex);
        m_uMagicID = static_cast<uint32_t>(provider.getID());
        m_argsList.clear();
    }
    m_pDelegator = HttpDelegator::getInstance();
}

// A request that has already started may complete at any moment: each is
// cancelled and its completion awaited (it reports 600 to its caller), so
// that none runs into what is freed here. What the queue still holds after
// the wait is flushed, and then nothing of it runs any more.
NorvaService::~NorvaService() {
    {
        std::unique_lock<std::mutex> hold(m_requestMutex);
        m_closing = true;
        for (auto& entry : m_requestMap) {
            NorvaRequestInfo& info = *entry.second;
            if (!info.m_bRequested || !info.m_pRequest) continue;
            info.m_bCancel = true;
            info.m_pRequest->setCancel();
        }
        m_drained.wait_for(hold, kDrainTime, [this] {
            for (const auto& entry : m_requestMap)
                if (entry.second->m_bRequested) return false;
            return true;
        });
    }
    // A completion takes its record out of the map before it has finished
    // with this service (it still frees the request and the arguments): the
    // flush returns only once a callback in progress has returned, and
    // drops whatever of ours is still queued.
    flushHttpRequests();
    std::map<UINT64, NorvaRequestInfo*> left;
    {
        std::lock_guard<std::mutex> hold(m_requestMutex);
        left.swap(m_requestMap);
    }
    for (auto& entry : left) {
        flushHttpRequests(entry.second->m_pRequest);
        delete entry.second->m_pRequest;
        delete entry.second;
    }
    std::list<NorvaServiceArgs*> args;
    {
        std::lock_guard<std::mutex> hold(m_sessionMutex);
        args.swap(m_argsList);
        m_sessionToken.clear();
        m_baseUrl.clear();
    }
    for (NorvaServiceArgs* record : args) {
        release(std::move(record->m_pCmd));
        delete record;
    }
}

void NorvaService::setBaseUrl(const std::string& url) {
    std::lock_guard<std::mutex> hold(m_sessionMutex);
    m_baseUrl = url;
}

std::string NorvaService::getBaseUrl() const {
    std::lock_guard<std::mutex> hold(m_sessionMutex);
    return m_baseUrl;
}

void NorvaService::setCommandRelease(NorvaCommandRelease release, void* owner) {
    m_release = release;
    m_releaseOwner = owner;
}

void NorvaService::release(std::unique_ptr<NorvaServiceCMD> cmd) {
    if (cmd && m_release) m_release(cmd.get(), m_releaseOwner);
}

bool NorvaService::IsAvailableSession() const {
    std::lock_guard<std::mutex> hold(m_sessionMutex);
    return !m_session.getSessionID().empty() && !m_session.getSeedKey().empty();
}

void NorvaService::setSessionInfo(const WNVSession& session) {
    std::lock_guard<std::mutex> hold(m_sessionMutex);
    m_session = session;
}

WNVSession NorvaService::getSessionInfo() const {
    std::lock_guard<std::mutex> hold(m_sessionMutex);
    return m_session;
}

std::string NorvaService::getSessionToken(const WContentProvider& provider) {
    std::lock_guard<std::mutex> hold(m_sessionMutex);
    const std::string input =
        m_session.getSeedKey() + "+" +
        WConfigManager::getInstance()->getCPOption(provider, "norva_secret_key").toString();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    std::string hex;
    if (EVP_Digest(input.data(), input.size(), digest, &length, EVP_sha1(), nullptr) == 1) {
        static const char digits[] = "0123456789abcdef";
        for (unsigned int i = 0; i < length; ++i) {
            hex += digits[digest[i] >> 4];
            hex += digits[digest[i] & 15];
        }
    }
    m_sessionToken = m_session.getSessionID() + "+" + m_session.getUserID() + "+" + hex;
    return m_sessionToken;
}

int NorvaService::getDataRequest(const std::string& url, const NorvaHeaders& headers, const std::string& body,
                                 std::unique_ptr<NorvaServiceCMD>& cmd, UINT64& requestRef,
                                 NorvaCompletion completion) {
    requestRef = 0;
    NV_TRACE(3, "[++ NorvaService::getDataRequest\n");
    return issue(__FUNCTION__, Build{HTTP_GET, url, &headers, &body, nullptr}, cmd, requestRef, completion);
}

int NorvaService::getDataRequest(const std::string& url, const std::string&,
                                 std::unique_ptr<NorvaServiceCMD>& cmd, const std::string& path,
                                 UINT64& requestRef, NorvaCompletion completion) {
    requestRef = 0;
    NV_TRACE(3, "[++ NorvaService::getDataRequest");
    if (path.empty()) {
        NV_LOG_ERROR(-1);
        return -1;
    }
    return issue(__FUNCTION__, Build{HTTP_GET, url, nullptr, nullptr, &path}, cmd, requestRef, completion);
}

int NorvaService::putDataRequest(const std::string& url, const NorvaHeaders& headers, const std::string& body,
                                 std::unique_ptr<NorvaServiceCMD>& cmd, UINT64& requestRef,
                                 NorvaCompletion completion) {
    requestRef = 0;
    return issue(__FUNCTION__, Build{HTTP_PUT, url, &headers, &body, nullptr}, cmd, requestRef, completion);
}

int NorvaService::putDataRequest(const std::string& url, const NorvaHeaders& headers,
                                 std::unique_ptr<NorvaServiceCMD>& cmd, const std::string& filePath,
                                 UINT64& requestRef, NorvaCompletion completion) {
    requestRef = 0;
    if (filePath.empty()) {
        NV_LOG_ERROR(-1);
        return -1;
    }
    FILE* file = std::fopen(filePath.c_str(), "rb");
    if (!file) {
        NV_LOG_ERROR(-403);
        return -403;
    }
    std::fclose(file);
    return issue(__FUNCTION__, Build{HTTP_PUT, url, &headers, nullptr, &filePath}, cmd, requestRef,
                 completion);
}

int NorvaService::deleteDataRequest(const std::string& url, const NorvaHeaders& headers,
                                    const std::string& body, std::unique_ptr<NorvaServiceCMD>& cmd,
                                    UINT64& requestRef, NorvaCompletion completion) {
    requestRef = 0;
    NV_TRACE(3, "[++ NorvaService::deleteDataRequest");
    return issue(__FUNCTION__, Build{HTTP_DELETE, url, &headers, &body, nullptr}, cmd, requestRef,
                 completion);
}

// The record of the arguments takes the command, then the framework
// request is made for it. A failure undoes every step: the request goes,
// and the record with its command.
int NorvaService::issue(const char* function, const Build& build, std::unique_ptr<NorvaServiceCMD>& cmd,
                        UINT64& requestRef, NorvaCompletion completion) {
    NorvaServiceArgs* args = cmd ? new (std::nothrow) NorvaServiceArgs : nullptr;
    if (!args) {
        NV_LOG_ERROR_IN(function, -3);
        return -3;
    }
    const unsigned int key = cmd->getCMDKey();
    args->m_pService = this;
    args->m_pCmd = std::move(cmd);
    args->m_pfnCompleted = completion;
    HttpHeader header;
    if (build.headers)
        for (const auto& entry : *build.headers) header.add(entry.first, entry.second);
    HttpRequest* request =
        build.body ? new (std::nothrow) HttpRequest(build.type, build.url, header, *build.body,
                                                    &NorvaService::cbNorvaFnCallback, args)
                   : new (std::nothrow) HttpRequest(build.type, build.url, header,
                                                    &NorvaService::cbNorvaFnCallback, args, *build.filePath);
    if (!request) {
        cmd = std::move(args->m_pCmd);
        delete args;
        NV_LOG_ERROR_IN(function, -3);
        return -3;
    }
    // A file is the body of a PUT; the GET form writes its answer there.
    if (!build.body && build.type == HTTP_PUT) request->setOptionFileUpload();
    request->setID(getMagicID());
    addARGS(args);
    int status = createRequestInfo(request, args, key, requestRef);
    if (status == 0) {
        // Answers of the header-map GET and PUT may come compressed.
        if (build.body && (build.type == HTTP_GET || build.type == HTTP_PUT)) request->setEncoding();
        status = m_pDelegator->addRequest(request);
    }
    if (status < 0) {
        NV_LOG_ERROR_IN(function, status);
        delete request;
        deleteRequestInfo(requestRef);
        cleanupARGS(args);
        return status;
    }
    setRequestedStatus(requestRef);
    return 0;
}

void NorvaService::addARGS(NorvaServiceArgs* args) {
    std::lock_guard<std::mutex> hold(m_sessionMutex);
    m_argsList.push_back(args);
}

void NorvaService::cleanupARGS(NorvaServiceArgs* args) {
    if (!args) return;
    {
        std::lock_guard<std::mutex> hold(m_sessionMutex);
        auto found = m_argsList.begin();
        while (found != m_argsList.end() && *found != args) ++found;
        if (found == m_argsList.end()) return;
        m_argsList.erase(found);
    }
    release(std::move(args->m_pCmd));
    delete args;
}

int NorvaService::createRequestInfo(HttpRequest* request, NorvaServiceArgs* args, unsigned int cmdKey,
                                    UINT64& requestRef) {
    NorvaRequestInfo* info = new (std::nothrow) NorvaRequestInfo;
    if (!info) {
        NV_LOG_ERROR(-3);
        return -3;
    }
    info->m_pRequest = request;
    info->m_pArgs = args;
    info->m_uRequestID = cmdKey;
    std::lock_guard<std::mutex> hold(m_requestMutex);
    if (m_closing) {
        delete info;
        NV_LOG_ERROR(-3);
        return -3;
    }
    // After the wrap a reference still in flight is passed over, so that two
    // live requests never share one.
    for (UINT64 tried = 0; tried < kLastReference; ++tried) {
        m_requestCounter = m_requestCounter < int(kLastReference) ? m_requestCounter + 1 : 1;
        const UINT64 candidate = static_cast<UINT64>(m_requestCounter);
        if (m_requestMap.count(candidate)) continue;
        info->m_uRequestRef = candidate;
        requestRef = candidate;
        m_requestMap[candidate] = info;
        NV_TRACE(0, "[createRequestInfo uRequestRef(Final) : %lld", static_cast<long long>(candidate));
        return 0;
    }
    delete info;
    NV_LOG_ERROR(-3);
    return -3;
}

NorvaRequestInfo* NorvaService::find(UINT64 requestRef) const {
    const auto found = m_requestMap.find(requestRef);
    return found == m_requestMap.end() ? nullptr : found->second;
}

NorvaRequestInfo* NorvaService::take(UINT64 requestRef) {
    std::lock_guard<std::mutex> hold(m_requestMutex);
    const auto found = m_requestMap.find(requestRef);
    if (found == m_requestMap.end()) return nullptr;
    NorvaRequestInfo* info = found->second;
    m_requestMap.erase(found);
    NV_TRACE(0, "[deleteRequestInfo uRequestRef(Final) : %lld\n", static_cast<long long>(requestRef));
    m_drained.notify_all();
    return info;
}

void NorvaService::deleteRequestInfo(UINT64 requestRef) {
    delete take(requestRef);
}

// The record leaves the map before its request goes, so that a cancel
// meanwhile finds no record rather than a freed request.
void NorvaService::cleanRequest(UINT64 requestRef) {
    NorvaRequestInfo* info = take(requestRef);
    if (!info) return;
    delete info->m_pRequest;
    if (info->m_pArgs && info->m_pArgs->m_pService) cleanupARGS(info->m_pArgs);
    delete info;
}

UINT64 NorvaService::getReferenceID(const HttpRequest* request) const {
    std::lock_guard<std::mutex> hold(m_requestMutex);
    for (const auto& entry : m_requestMap)
        if (entry.second->m_pRequest == request) return entry.first;
    return 0;
}

UINT64 NorvaService::getMagicID() const {
    std::lock_guard<std::mutex> hold(m_sessionMutex);
    return m_uMagicID;
}

int NorvaService::setCancelStatus(UINT64 requestRef) {
    std::lock_guard<std::mutex> hold(m_requestMutex);
    NV_TRACE(0, "[++ NorvaService::setCancelStatus] uRequesetRef : %lld", static_cast<long long>(requestRef));
    if (m_requestMap.empty()) {
        NV_TRACE(0, "[-- NorvaService::setCancelStatus] Request List is empty, uRequesetRef : %lld",
                 static_cast<long long>(requestRef));
        return -9;
    }
    NorvaRequestInfo* info = find(requestRef);
    if (!info || info->m_bCompleting) return -9;
    if (info->m_bCancel) return 700;
    NV_TRACE(0, "[   NorvaService::setCancelStatus] m_uRequestID : %d, uRequesetRef : %lld",
             static_cast<int>(info->m_uRequestID), static_cast<long long>(requestRef));
    const unsigned int key = info->m_uRequestID;
    const bool cancellable = (key >= 3 && key <= 7) || key == 12 || key == 13 || (key >= 18 && key <= 21) ||
                             (key >= 23 && key <= 39) || (key >= 41 && key <= 45);
    if (key == 51) {
        if (info->m_bRespond) return -9;
        info->m_bCancel = true;
        info->m_pRequest->setCancel();
        return 600;
    }
    if (!cancellable) return -15;
    info->m_bCancel = true;
    // The delegator reports the cancel later, on its own thread.
    if (!info->m_bRespond && info->m_pRequest) info->m_pRequest->setCancel();
    return 600;
}

bool NorvaService::getCancelStatus(UINT64 requestRef) const {
    std::lock_guard<std::mutex> hold(m_requestMutex);
    const NorvaRequestInfo* info = find(requestRef);
    return info && info->m_bCancel;
}

bool NorvaService::getRespondStatus(UINT64 requestRef) const {
    std::lock_guard<std::mutex> hold(m_requestMutex);
    const NorvaRequestInfo* info = find(requestRef);
    return info && info->m_bRespond;
}

bool NorvaService::getRequestedStatus(UINT64 requestRef) const {
    std::lock_guard<std::mutex> hold(m_requestMutex);
    const NorvaRequestInfo* info = find(requestRef);
    return info && info->m_bRequested;
}

void NorvaService::setRespondStatus(UINT64 requestRef) {
    std::lock_guard<std::mutex> hold(m_requestMutex);
    if (NorvaRequestInfo* info = find(requestRef)) info->m_bRespond = true;
}

// Before the caller hears of the request: a cancel from then on, even from
// a caller that has already had its answer, finds nothing to cancel.
void NorvaService::setCompleting(UINT64 requestRef, bool responded) {
    std::lock_guard<std::mutex> hold(m_requestMutex);
    NorvaRequestInfo* info = find(requestRef);
    if (!info) return;
    info->m_bCompleting = true;
    if (responded) info->m_bRespond = true;
}

void NorvaService::setRequestedStatus(UINT64 requestRef) {
    std::lock_guard<std::mutex> hold(m_requestMutex);
    if (NorvaRequestInfo* info = find(requestRef)) info->m_bRequested = true;
}

void NorvaService::flushHttpRequests() {
    m_pDelegator->flushHttpRequests(m_uMagicID);
}

void NorvaService::flushHttpRequests(const HttpRequest* request) {
    if (request) m_pDelegator->flushHttpRequests(request->getID());
}

// Whatever reference the plug-in's completion returns, the request that
// completed is cleaned by the reference the service holds for it.
void NorvaService::cbNorvaFnCallback(SESSION_STATUS status, HttpRequest* request, void* userData) {
    NorvaServiceArgs* args = static_cast<NorvaServiceArgs*>(userData);
    if (!args || !args->m_pService) return;
    NorvaService& service = *args->m_pService;
    const UINT64 reference = service.getReferenceID(request);
    if (reference == 0) return;
    service.setCompleting(reference, status != GSTATUS_CANCELLED);
    args->m_pfnCompleted(status, request->response(), args->m_pCmd.get(), reference);
    service.cleanRequest(reference);
}

}  // namespace W
