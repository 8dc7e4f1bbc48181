#ifndef BRASTLE_HTTPREQUEST_H
#define BRASTLE_HTTPREQUEST_H

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "WTypes.h"

namespace W {

// Request header fields, sent in the order they were added.
class HttpHeader {
public:
    void add(const std::string& name, const std::string& value) { m_entries.emplace_back(name, value); }
    const std::vector<std::pair<std::string, std::string>>& entries() const { return m_entries; }

private:
    std::vector<std::pair<std::string, std::string>> m_entries;
};

// What the server answered: its HTTP code (0 when no answer came) and the
// body (empty for a request whose body went to a file).
class HttpResponse {
public:
    int getHttpResponseCode() const { return m_code; }
    const std::string& getPayload() const { return m_payload; }
    void setHttpResponseCode(int code) { m_code = code; }
    void setPayload(const std::string& payload) { m_payload = payload; }
    std::string& payload() { return m_payload; }

private:
    int m_code = 0;
    std::string m_payload;
};

class HttpRequest;
// Called on the delegator's thread exactly once per request it queued: 0
// when an answer arrived (any HTTP code), 600 when cancelled, otherwise the
// framework status of the failure. The request stays the owner's: it may be
// deleted in the callback, and must not be deleted before it.
typedef void (*HttpRequestCallback)(SESSION_STATUS status, HttpRequest* request, void* userData);

// One HTTP or HTTPS exchange on a libcurl easy handle: run synchronously
// with execute(), or queued with HttpDelegator::addRequest(). Only "http"
// and "https" addresses are fetched; redirects are not followed; TLS peers
// and their host names are verified against the framework's "ca_file" (the
// system's store when not set). A connection waits 10 s at most, a transfer
// that moves no byte for "stall_seconds" (30 by default) fails, and every
// exchange, queued or executed, fails with GSTATUS_TIMED_OUT once it has run
// "request_seconds" (60 by default) or, when its answer or body is a file,
// "transfer_seconds" (3600 by default).
class HttpRequest {
public:
    // An answer body kept in memory has at most this many bytes, one written
    // to a file at most kMaxFileBytes; a longer one fails the request.
    static const size_t kMaxBodyBytes = 8u << 20;
    static const int64_t kMaxFileBytes = int64_t(1) << 30;

    // GET (the body is not sent), POST or PUT of the body, or DELETE (with
    // the body when there is one); the answer is kept in memory.
    HttpRequest(HTTP_REQUEST_TYPE type, const std::string& url, const HttpHeader& header,
                const std::string& body, HttpRequestCallback callback = nullptr, void* userData = nullptr);
    // The answer body goes to the file at filePath, created or truncated
    // when the transfer starts (never through a symbolic link); after
    // setOptionFileUpload() the file is the body of a PUT instead.
    HttpRequest(HTTP_REQUEST_TYPE type, const std::string& url, const HttpHeader& header,
                HttpRequestCallback callback, void* userData, const std::string& filePath);
    virtual ~HttpRequest();
    HttpRequest(const HttpRequest&) = delete;
    HttpRequest& operator=(const HttpRequest&) = delete;

    // Runs the exchange on the calling thread; 0 when an answer arrived
    // (then getResponse()), otherwise the framework status. Not for a queued request.
    GSTATUS execute();
    const HttpResponse& getResponse() const { return m_response; }
    const HttpResponse& response() const { return m_response; }

    // The owner's tag, used by HttpDelegator::flushHttpRequests.
    void setID(uint64_t id) { m_id.store(id); }
    uint64_t getID() const { return m_id.load(); }
    // Any thread: ends the exchange soon, with 600. Never calls the callback
    // itself: the delegator's thread does, later.
    void setCancel();
    bool isCancelled() const { return m_cancelled.load(); }
    // Bytes sent and to send of a POST, received and to receive of a GET;
    // the totals are 0 while unknown. Any thread.
    void getProgressStatus(double& done, double& total) const;

    // The libcurl handle and its header list, for a form post's set-up
    // before the request is queued or executed; null when libcurl failed.
    CURL* getHandle() const { return m_handle; }
    curl_slist* getHeaderList() const { return m_headers; }
    // Posts the multipart form (made with curl_mime_init(getHandle())) in
    // place of the body; the request owns it from now on.
    void setFormPost(curl_mime* form);
    const std::string& getURL() const { return m_url; }
    // Asks for a compressed answer (libcurl's own Accept-Encoding unless the
    // header has one) and hands over the decoded body.
    void setEncoding();
    // For a request made with a file path: sends the file, a regular file of
    // at most kMaxFileBytes read when the transfer starts, as the body of a
    // PUT, and keeps the answer in memory.
    void setOptionFileUpload();

    // The framework status of a transfer that libcurl ended with the code:
    //   CURLE_OK 0; unsupported protocol, malformed URL, bad argument 1;
    //   out of memory 5; no connection 21; time-out 22; send error 23;
    //   write error 24; name not resolved 25; receive error, undecodable
    //   content coding 26; nothing received 27; partial file 28; body over
    //   the bound 29; login or access denied 30; weird reply, HTTP/2 or /3
    //   error, too many redirects, HTTP error 42; TLS handshake 61; peer or
    //   host name not verified 62; CA file unreadable 63; client certificate
    //   64; cipher 65; crypto engine 66; other TLS failures (shutdown, CRL,
    //   issuer, pinned key, certificate status, STARTTLS) 67; file read 81;
    //   remote file not found 102; anything else 255.
    static GSTATUS transportStatus(CURLcode code);

private:
    friend class HttpDelegator;

    void setUp(const HttpHeader& header);
    // Opens the target file; 0 or the framework status.
    GSTATUS begin();
    // After the transfer: closes the file, reads the HTTP code; the status.
    SESSION_STATUS finish(CURLcode code);
    void deliver(SESSION_STATUS status) {
        if (m_callback) m_callback(status, this, m_userData);
    }
    static size_t onBody(char* data, size_t size, size_t count, void* self);
    static size_t onUpload(char* data, size_t size, size_t count, void* self);
    static int onProgress(void* self, curl_off_t downTotal, curl_off_t downNow, curl_off_t upTotal,
                          curl_off_t upNow);

    HTTP_REQUEST_TYPE m_type;
    std::string m_url;
    std::string m_body;
    std::string m_filePath;
    bool m_toFile = false;
    bool m_upload = false;
    HttpRequestCallback m_callback = nullptr;
    void* m_userData = nullptr;
    CURL* m_handle = nullptr;
    curl_slist* m_headers = nullptr;
    curl_mime* m_form = nullptr;
    HttpResponse m_response;
    int m_fd = -1;
    int64_t m_fileBytes = 0;
    GSTATUS m_writeFailure = GSTATUS_OK;
    std::atomic<uint64_t> m_id{0};
    std::atomic<bool> m_cancelled{false};
    std::atomic<double> m_done{0};
    std::atomic<double> m_total{0};
};

}  // namespace W

#endif
