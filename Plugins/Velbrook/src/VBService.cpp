#include "VBService.h"

#include <cerrno>
#include <climits>

#include <cstdlib>
#include <new>

#include "HttpDelegator.h"
#include "VBLog.h"
#include "VBServiceCMD.h"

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

// The requests are flushed first, so that no completion runs into what is
// freed here; then each request, record, set of arguments and command goes.
VBService::~VBService() {
    flushHttpRequests();
    std::map<uint64_t, VBRequestInfo*> requests;
    {
        std::lock_guard<std::mutex> hold(m_requestLock);
        requests.swap(m_requests);
    }
    for (auto& entry : requests) {
        flushHttpRequests(entry.second->request);
        delete entry.second->request;
        delete entry.second;
    }
    std::lock_guard<std::mutex> hold(m_argumentLock);
    for (VBServiceArgs* arguments : m_arguments) {
        releaseCommand(arguments->command);
        delete arguments;
    }
    m_arguments.clear();
}

void VBService::setCommandRelease(VBCommandRelease release, void* owner) {
    m_release = release;
    m_releaseOwner = owner;
}

void VBService::releaseCommand(VBServiceCMD* command) {
    if (!command) return;
    if (m_release)
        m_release(command, m_releaseOwner);
    else
        delete command;
}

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

void VBService::addARGS(VBServiceArgs* arguments) {
    std::lock_guard<std::mutex> hold(m_argumentLock);
    m_arguments.push_back(arguments);
}

void VBService::cleanupARGS(VBServiceArgs* arguments) {
    if (!arguments) return;
    std::lock_guard<std::mutex> hold(m_argumentLock);
    for (auto it = m_arguments.begin(); it != m_arguments.end(); ++it) {
        if (*it != arguments) continue;
        m_arguments.erase(it);
        releaseCommand(arguments->command);
        delete arguments;
        return;
    }
}

int VBService::createRequestInfo(HttpRequest* request, VBServiceArgs* arguments, unsigned int commandKey,
                                 uint64_t& reference) {
    VBRequestInfo* info = new (std::nothrow) VBRequestInfo;
    if (!info) {
        VB_LOG_ERROR(-3);
        return -3;
    }
    info->request = request;
    info->arguments = arguments;
    info->commandKey = commandKey;
    std::lock_guard<std::mutex> hold(m_requestLock);
    const uint64_t id = m_ids.next([this](uint64_t candidate) { return m_requests.count(candidate) > 0; });
    if (id == 0) {
        delete info;
        VB_LOG_ERROR(-3);
        return -3;
    }
    info->reference = id;
    reference = id;
    m_requests[id] = info;
    return 0;
}

VBRequestInfo* VBService::take(uint64_t reference) {
    std::lock_guard<std::mutex> hold(m_requestLock);
    const auto found = m_requests.find(reference);
    if (found == m_requests.end()) return nullptr;
    VBRequestInfo* info = found->second;
    m_requests.erase(found);
    return info;
}

void VBService::deleteRequestInfo(uint64_t reference) {
    delete take(reference);
}

uint64_t VBService::getReferenceID(const HttpRequest* request) const {
    std::lock_guard<std::mutex> hold(m_requestLock);
    for (const auto& entry : m_requests)
        if (entry.second->request == request) return entry.first;
    return 0;
}

VBRequestInfo* VBService::find(uint64_t reference) const {
    const auto found = m_requests.find(reference);
    return found == m_requests.end() ? nullptr : found->second;
}

void VBService::setRequestedStatus(uint64_t reference) {
    std::lock_guard<std::mutex> hold(m_requestLock);
    if (VBRequestInfo* info = find(reference)) info->requested = true;
}

bool VBService::getRequestedStatus(uint64_t reference) const {
    std::lock_guard<std::mutex> hold(m_requestLock);
    const VBRequestInfo* info = find(reference);
    return info && info->requested;
}

void VBService::setRespondStatus(uint64_t reference) {
    std::lock_guard<std::mutex> hold(m_requestLock);
    if (VBRequestInfo* info = find(reference)) info->answered = true;
}

bool VBService::getRespondStatus(uint64_t reference) const {
    std::lock_guard<std::mutex> hold(m_requestLock);
    const VBRequestInfo* info = find(reference);
    return info && info->answered;
}

bool VBService::getCancelStatus(uint64_t reference) const {
    std::lock_guard<std::mutex> hold(m_requestLock);
    const VBRequestInfo* info = find(reference);
    return info && info->cancelled;
}

int VBService::setCancelStatus(uint64_t reference) {
    // What a cancel does by command key: a read may be cancelled even after
    // its answer (the answer is then dropped), a change or a transfer only
    // while it runs; the unsupported keys never.
    enum Class { NONE, READ, CHANGE, TRANSFER };
    static const Class kClasses[23] = {NONE,     READ,   CHANGE, NONE,   CHANGE,   CHANGE, READ,     READ,
                                       CHANGE,   CHANGE, READ,   READ,   TRANSFER, CHANGE, TRANSFER, READ,
                                       TRANSFER, READ,   CHANGE, CHANGE, CHANGE,   READ,   TRANSFER};
    std::lock_guard<std::mutex> hold(m_requestLock);
    VBRequestInfo* info = find(reference);
    if (!info) return -9;
    if (info->cancelled) return 700;
    if (info->commandKey > 22) return -15;
    switch (kClasses[info->commandKey]) {
        case READ:
            if (info->answered) {
                info->cancelled = true;
                return 600;
            }
            break;
        case CHANGE:
            if (info->answered) return -15;
            break;
        case TRANSFER:
            if (info->answered) return -9;
            break;
        case NONE:
            return -15;
    }
    info->cancelled = true;
    if (info->request) info->request->setCancel();
    return 600;
}

int VBService::getProgressStatus(double& done, double& total, uint64_t reference) {
    std::lock_guard<std::mutex> hold(m_requestLock);
    done = 0;
    total = 0;
    if (m_requests.empty()) return -9;
    VBRequestInfo* info = find(reference);
    if (!info) return -1;
    if (info->commandKey != 12 && info->commandKey != 16 && info->commandKey != 22) return -15;
    if (!info->answered && info->request) info->request->getProgressStatus(info->done, info->total);
    if (info->answered) info->done = info->total;
    done = info->done;
    total = info->total;
    return 0;
}

void VBService::updateProgressStatus(uint64_t reference) {
    std::lock_guard<std::mutex> hold(m_requestLock);
    VBRequestInfo* info = find(reference);
    if (!info || !info->answered) return;
    // The transfer's own figures are final now.
    if (info->request) info->request->getProgressStatus(info->done, info->total);
    info->done = info->total;
}

uint64_t VBService::getMagicID() const {
    std::lock_guard<std::mutex> hold(m_argumentLock);
    return m_magicID;
}

void VBService::flushHttpRequests() {
    m_delegator->flushHttpRequests(getMagicID());
}

void VBService::flushHttpRequests(const HttpRequest* request) {
    if (request) m_delegator->flushHttpRequests(request->getID());
}

// The record leaves the map before its request goes, so that a cancel or a
// progress question meanwhile finds no record rather than a freed request.
void VBService::cleanRequest(uint64_t reference) {
    VBRequestInfo* info = take(reference);
    if (!info) return;
    delete info->request;
    if (info->arguments && info->arguments->service) cleanupARGS(info->arguments);
    delete info;
}

void VBService::cbVBFnCallback(SESSION_STATUS status, HttpRequest* request, void* userData) {
    VBServiceArgs* arguments = static_cast<VBServiceArgs*>(userData);
    if (!arguments || !arguments->service) return;
    VBService& service = *arguments->service;
    const uint64_t reference = service.getReferenceID(request);
    if (reference == 0) return;
    if (status != GSTATUS_CANCELLED) service.setRespondStatus(reference);
    const uint64_t done = arguments->completion(status, request->response(), arguments->command, reference);
    service.cleanRequest(done);
}

int VBService::getVBSTATUS(int httpCode) {
    switch (httpCode) {
        case 200:
        case 201:
        case 304:
            return 0;
        case 400:
            return 141;
        case 401:
            return 142;
        case 403:
            return 46;
        case 404:
        case 410:
            return 45;
        case 409:
            return 47;
        case 412:
            return 44;
        case 500:
            return 43;
        default:
            return 255;
    }
}

namespace {

// The text's leading decimal digits, when they give 0 to most.
bool readDecimal(const std::string& text, long long most, long long& value) {
    errno = 0;
    value = std::strtoll(text.c_str(), nullptr, 10);
    return errno != ERANGE && value >= 0 && value <= most;
}

}  // namespace

bool VBService::readCount(const std::string& text, unsigned& count) {
    long long value = 0;
    if (!readDecimal(text, UINT_MAX, value)) return false;
    count = static_cast<unsigned>(value);
    return true;
}

bool VBService::readPixels(const std::string& text, int& pixels) {
    long long value = 0;
    if (!readDecimal(text, INT_MAX, value)) return false;
    pixels = static_cast<int>(value);
    return true;
}

int VBService::getVBSTATUS(const std::string& code) {
    const long value = std::strtol(code.c_str(), nullptr, 10);
    if (value >= 1000 && value <= 1004) return -1;
    if ((value >= 2000 && value <= 2006) || (value >= 3000 && value <= 3015)) return -204;
    if (value == 9000 || value == 9001) return -209;
    return -16;
}

int VBService::getBrastleSTATUS(int frameworkStatus) {
    if (frameworkStatus == 0 || frameworkStatus == 600) return frameworkStatus;
    if (frameworkStatus < 1 || frameworkStatus > 142) return -16;
    switch (frameworkStatus) {
        case 1:
            return -1;
        case 5:
            return -3;
        case 21:
        case 25:
            return -200;
        case 22:
        case 23:
        case 26:
        case 27:
        case 28:
            return -13;
        case 24:
            return -500;
        case 29:
            return -107;
        case 30:
            return -202;
        case 41:
            return -100;
        case 42:
            return -105;
        case 43:
            return -209;
        case 44:
            return -203;
        case 45:
            return -211;
        case 46:
            return -210;
        case 47:
            return -212;
        case 81:
            return -108;
        case 102:
            return -9;
        case 141:
            return -205;
        case 142:
            return -202;
        default:
            return frameworkStatus >= 61 && frameworkStatus <= 67 ? -5 : -16;
    }
}

}  // namespace W
