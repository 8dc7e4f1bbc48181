#include "TrelkHttpClient.h"

#include <map>
#include <mutex>

#include "CurlMultiThread.h"
#include "ISystem.h"
#include "ListenerEvent.h"
#include "PeerText.h"
#include "TrelkInternal.h"
#include "TrelkLog.h"
#include "ZokLib.h"

namespace quorvex {
namespace trelk {

namespace {

// curl's global state is made once for the process: a cleanup around each
// handle would tear it down under every other curl user.
void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

// Asynchronous requests on the curl thread by request id (so that two
// requests with one xid are both tracked), with whether their completion is
// still to be reported.
struct Tracking {
    std::mutex mutex;
    std::map<uint32_t, TrelkHttpClient*> requests;
    std::map<TrelkHttpClient*, uint32_t> ids;
    bool silent = false;
};

Tracking& tracking() {
    static Tracking* const table = new Tracking;
    return *table;
}

std::mutex s_userAgentMutex;
std::string s_userAgent;

}  // namespace

TrelkHttpClient::TrelkHttpClient(const std::string& url, const std::string& requestHeader,
                                 const std::string& requestBody, int32_t timeoutSeconds, int64_t xid,
                                 bool isGet, const std::string& userAgent)
    : m_url(url),
      m_requestHeader(requestHeader),
      m_requestBody(requestBody),
      m_userAgent(userAgent),
      m_timeoutSeconds(timeoutSeconds),
      m_isGet(isGet),
      m_xid(xid) {}

TrelkHttpClient::~TrelkHttpClient() {
    releaseEasyHandle();
}

std::string TrelkHttpClient::curlErrorText() const {
    return curl_easy_strerror(static_cast<CURLcode>(m_curlResult));
}

bool TrelkHttpClient::headerLines(const std::string& text, std::vector<std::string>& lines) {
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        at = end + 1;
        if (line.empty()) continue;
        const size_t colon = line.find(':');
        if (line.find_first_of(std::string("\r\n\0", 3)) != std::string::npos || colon == 0 ||
            colon == std::string::npos || line.find_first_of(" \t") < colon)
            return false;
        lines.push_back(line);
    }
    return true;
}

bool TrelkHttpClient::createEasyHandle() {
    initCurlOnce();
    std::vector<std::string> lines;
    if (!headerLines(m_requestHeader, lines)) {
        trelkLog(50, "Refusing request to %s: a request header line is not a header",
                 peerText(m_url).c_str());
        m_curlResult = CURLE_BAD_FUNCTION_ARGUMENT;
        return false;
    }
    m_easyHandle = curl_easy_init();
    if (!m_easyHandle) {
        fprintf(stderr, "curl_easy_init() failed\n");
        m_curlResult = CURLE_FAILED_INIT;
        return false;
    }
    CURL* h = m_easyHandle;
    curl_easy_setopt(h, CURLOPT_URL, m_url.c_str());
    if (m_isGet) {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(m_requestBody.size()));
        // An empty body still needs a source, or curl would read stdin.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, m_requestBody.c_str());
    }
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &TrelkHttpClient::headerCallback);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &TrelkHttpClient::writeCallback);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
    // Without a limit a stalled peer would hold the request, and the thread
    // it runs on, for ever.
    curl_easy_setopt(h, CURLOPT_TIMEOUT,
                     static_cast<long>(m_timeoutSeconds > 0 ? m_timeoutSeconds : kDefaultTimeoutSeconds));
    if (!m_userAgent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, m_userAgent.c_str());
    m_headerList = curl_slist_append(m_headerList, "Content-Type: text/plain; charset=utf-8");
    for (const std::string& line : lines) m_headerList = curl_slist_append(m_headerList, line.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, m_headerList);
    return true;
}

void TrelkHttpClient::releaseEasyHandle() {
    if (m_easyHandle) curl_easy_cleanup(m_easyHandle);
    m_easyHandle = nullptr;
    if (m_headerList) curl_slist_free_all(m_headerList);
    m_headerList = nullptr;
}

size_t TrelkHttpClient::writeCallback(char* data, size_t size, size_t count, void* client) {
    auto* self = static_cast<TrelkHttpClient*>(client);
    const size_t n = size * count;
    // Returning less than given ends the transfer as a failure.
    if (self->m_responseBody.size() + n > kMaxResponseBody) return 0;
    self->m_responseBody.append(data, n);
    return n;
}

size_t TrelkHttpClient::headerCallback(char* data, size_t size, size_t count, void* client) {
    auto* self = static_cast<TrelkHttpClient*>(client);
    const size_t n = size * count;
    if (self->m_responseHeaders.size() + n > kMaxResponseHeaders) return 0;
    const std::string line(data, n);
    if (line.find(':') != std::string::npos) self->m_responseHeaders += line;
    return n;
}

bool TrelkHttpClient::perform() {
    m_responseBody.clear();
    if (!createEasyHandle()) return false;
    m_curlResult = curl_easy_perform(m_easyHandle);
    long code = 0;
    curl_easy_getinfo(m_easyHandle, CURLINFO_RESPONSE_CODE, &code);
    m_responseCode = static_cast<int32_t>(code);
    releaseEasyHandle();
    return m_curlResult == CURLE_OK;
}

intptr_t TrelkHttpClient::sendAsync(net::CurlMultiThread* curlMultiThread, Completion completion,
                                    void* completionData) {
    m_responseBody.clear();
    if (!curlMultiThread || !createEasyHandle()) return completion(this, false, completionData);
    m_completion = completion;
    m_completionData = completionData;
    Tracking& table = tracking();
    // Tracked under the lock across the add, so that a completion on the
    // curl thread always finds its entry.
    std::unique_lock<std::mutex> lock(table.mutex);
    const uint32_t id =
        curlMultiThread->addCallbackRequest(m_easyHandle, &TrelkHttpClient::transferDoneCallback, this);
    if (id) {
        table.requests[id] = this;
        table.ids[this] = id;
        return id;
    }
    lock.unlock();
    releaseEasyHandle();
    return completion(this, false, completionData);
}

void TrelkHttpClient::transferDoneCallback(long status, int curlCode, void* client) {
    auto* self = static_cast<TrelkHttpClient*>(client);
    self->m_responseCode = static_cast<int32_t>(status);
    self->releaseEasyHandle();
    self->m_curlResult = curlCode;
    if (self->m_completion) self->m_completion(self, curlCode == CURLE_OK, self->m_completionData);
}

std::string getUserAgent(ZokLib* coreLibrary) {
    std::lock_guard<std::mutex> lock(s_userAgentMutex);
    if (s_userAgent.empty() && coreLibrary) {
        const std::shared_ptr<device::ISystem> system = coreLibrary->getSystem();
        if (system) {
            char text[512];
            snprintf(text, sizeof text, "Quorvex/%s TRELK/%s (DEVTYPE=%s; CERTVER=%d)", "2013.2.64", "2013.2",
                     system->getSoftwareVersion().c_str(), system->getCertificationVersion());
            s_userAgent = text;
        }
    }
    return s_userAgent;
}

bool sendHttpRequestSync(const std::string& url, const std::string& requestHeader,
                         const std::string& requestBody, int64_t xid, int32_t timeoutSeconds, bool isGet,
                         const std::string& userAgent) {
    auto* client =
        new TrelkHttpClient(url, requestHeader, requestBody, timeoutSeconds, xid, isGet, userAgent);
    const bool ok = client->perform();
    peerRequestComplete(client, ok, nullptr);
    return ok;
}

intptr_t sendHttpRequestAsync(net::CurlMultiThread* curlMultiThread, const std::string& url,
                              const std::string& requestHeader, const std::string& requestBody, int64_t xid,
                              int32_t timeoutSeconds, bool isGet, const std::string& userAgent) {
    auto* client =
        new TrelkHttpClient(url, requestHeader, requestBody, timeoutSeconds, xid, isGet, userAgent);
    return client->sendAsync(curlMultiThread, &peerRequestComplete, nullptr);
}

intptr_t peerRequestComplete(TrelkHttpClient* client, bool success, void*) {
    Tracking& table = tracking();
    bool silent = false;
    {
        std::lock_guard<std::mutex> lock(table.mutex);
        const auto it = table.ids.find(client);
        if (it != table.ids.end()) {
            table.requests.erase(it->second);
            table.ids.erase(it);
        }
        silent = table.silent;
    }
    if (!silent) {
        const std::string headers = success ? client->responseHeaders() : std::string();
        const std::string body = success ? client->responseBody() : "error " + client->curlErrorText();
        HttpResponseEvent<ITrelk::Listener> event(client->url(), client->isGet(), client->xid(),
                                                  success ? client->responseCode() : 0, headers, body);
        if (TrelkInternal* core = TrelkInternal::existing()) core->notifyListeners(event);
    }
    delete client;
    return 0;
}

void freeOutstandingHttpRequests(net::CurlMultiThread* curlMultiThread) {
    Tracking& table = tracking();
    std::vector<uint32_t> ids;
    {
        std::lock_guard<std::mutex> lock(table.mutex);
        if (table.requests.empty()) return;
        trelkLog(30, "%d outstanding HTTP requests at shutdown", static_cast<int>(table.requests.size()));
        for (const auto& entry : table.requests) {
            trelkLog(30, "Freeing: %lld", static_cast<long long>(entry.second->xid()));
            ids.push_back(entry.first);
        }
        table.silent = true;
    }
    // Each cancel returns once its completion (which frees the client) has
    // run: nothing of the curl thread touches a freed client.
    for (uint32_t id : ids)
        if (curlMultiThread) curlMultiThread->cancelRequest(id);
    std::lock_guard<std::mutex> lock(table.mutex);
    table.silent = false;
}

}  // namespace trelk
}  // namespace quorvex
