#ifndef QUORVEX_TRELK_TRELKHTTPCLIENT_H
#define QUORVEX_TRELK_TRELKHTTPCLIENT_H

#include <curl/curl.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quorvex {
class ZokLib;
namespace net {
class CurlMultiThread;
}
namespace trelk {

// One plain HTTP request to a peer device: a curl easy transfer that
// collects the answer's body and header lines, run on the calling thread or
// on the core's curl thread.
class TrelkHttpClient {
public:
    // Bounds on what a peer's answer may hand us; a longer one fails.
    static constexpr size_t kMaxResponseBody = 1 << 20;
    static constexpr size_t kMaxResponseHeaders = 64 << 10;
    // The time limit of a request asked for with none (0 or below).
    static constexpr int32_t kDefaultTimeoutSeconds = 10;

    // Client, success, user data.
    typedef intptr_t (*Completion)(TrelkHttpClient* client, bool success, void* data);

    TrelkHttpClient(const std::string& url, const std::string& requestHeader, const std::string& requestBody,
                    int32_t timeoutSeconds, int64_t xid, bool isGet, const std::string& userAgent);
    virtual ~TrelkHttpClient();
    TrelkHttpClient(const TrelkHttpClient&) = delete;
    TrelkHttpClient& operator=(const TrelkHttpClient&) = delete;

    // Runs the transfer here; true when curl reports success.
    bool perform();
    // Hands the transfer to the curl thread: its request id, or the
    // completion's result when it was not taken (called on this thread).
    intptr_t sendAsync(net::CurlMultiThread* curlMultiThread, Completion completion, void* completionData);
    bool createEasyHandle();
    void releaseEasyHandle();

    const std::string& url() const { return m_url; }
    bool isGet() const { return m_isGet; }
    const std::string& responseBody() const { return m_responseBody; }
    const std::string& responseHeaders() const { return m_responseHeaders; }
    int32_t responseCode() const { return m_responseCode; }
    int64_t xid() const { return m_xid; }
    std::string curlErrorText() const;

    // The caller's header text as lines "Name: value", split at CR LF (or
    // LF); false for a line with another CR, LF or NUL, or without a name,
    // which could add lines of its own to the request.
    static bool headerLines(const std::string& text, std::vector<std::string>& lines);

    static size_t writeCallback(char* data, size_t size, size_t count, void* client);
    static size_t headerCallback(char* data, size_t size, size_t count, void* client);
    static void transferDoneCallback(long status, int curlCode, void* client);

private:
    std::string m_url;
    std::string m_requestHeader;
    std::string m_requestBody;
    std::string m_userAgent;
    std::string m_responseBody;
    int32_t m_timeoutSeconds;
    bool m_isGet;
    std::string m_responseHeaders;
    int32_t m_responseCode = 0;
    CURL* m_easyHandle = nullptr;
    int32_t m_curlResult = 0;
    int64_t m_xid;
    Completion m_completion = nullptr;
    void* m_completionData = nullptr;
    curl_slist* m_headerList = nullptr;
};

// The user-agent text of peer requests, built once from the device system
// of the core library when it is attached; empty before.
std::string getUserAgent(ZokLib* coreLibrary);
bool sendHttpRequestSync(const std::string& url, const std::string& requestHeader,
                         const std::string& requestBody, int64_t xid, int32_t timeoutSeconds, bool isGet,
                         const std::string& userAgent);
intptr_t sendHttpRequestAsync(net::CurlMultiThread* curlMultiThread, const std::string& url,
                              const std::string& requestHeader, const std::string& requestBody, int64_t xid,
                              int32_t timeoutSeconds, bool isGet, const std::string& userAgent);
// Reports the outcome as an HttpResponseEvent, untracks and deletes the
// client.
intptr_t peerRequestComplete(TrelkHttpClient* client, bool success, void* userData);
// Cancels the requests still on the curl thread (no events) and frees them.
void freeOutstandingHttpRequests(net::CurlMultiThread* curlMultiThread);

}  // namespace trelk
}  // namespace quorvex

#endif
