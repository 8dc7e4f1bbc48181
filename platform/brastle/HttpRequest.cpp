#include "HttpRequest.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "HttpDelegator.h"
#include "WConfigManager.h"

namespace W {

namespace {

const long kConnectSeconds = 10;

// A framework setting in seconds: its value when it is 1 to most, else fallback.
long secondsSetting(const char* name, long fallback, long most) {
    const std::string text = WConfigManager::getInstance()->getFrameworkOption(name);
    const long value = std::strtol(text.c_str(), nullptr, 10);
    return value > 0 && value <= most ? value : fallback;
}

}  // namespace

GSTATUS HttpRequest::transportStatus(CURLcode code) {
    switch (code) {
        case CURLE_OK:
            return GSTATUS_OK;
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
        case CURLE_BAD_FUNCTION_ARGUMENT:
            return GSTATUS_INVALID_ARGUMENT;
        case CURLE_OUT_OF_MEMORY:
            return GSTATUS_OUT_OF_MEMORY;
        case CURLE_COULDNT_CONNECT:
            return GSTATUS_CONNECT_FAILED;
        case CURLE_OPERATION_TIMEDOUT:
            return GSTATUS_TIMED_OUT;
        case CURLE_SEND_ERROR:
            return GSTATUS_SEND_FAILED;
        case CURLE_WRITE_ERROR:
            return GSTATUS_WRITE_FAILED;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return GSTATUS_RESOLVE_FAILED;
        case CURLE_RECV_ERROR:
        case CURLE_BAD_CONTENT_ENCODING:
            return GSTATUS_RECEIVE_FAILED;
        case CURLE_GOT_NOTHING:
            return GSTATUS_EMPTY_REPLY;
        case CURLE_PARTIAL_FILE:
            return GSTATUS_PARTIAL_REPLY;
        case CURLE_FILESIZE_EXCEEDED:
            return GSTATUS_ANSWER_TOO_LARGE;
        case CURLE_LOGIN_DENIED:
        case CURLE_REMOTE_ACCESS_DENIED:
        case CURLE_AUTH_ERROR:
            return GSTATUS_ACCESS_DENIED;
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
        case CURLE_HTTP3:
        case CURLE_TOO_MANY_REDIRECTS:
        case CURLE_HTTP_RETURNED_ERROR:
            return GSTATUS_PROTOCOL_ERROR;
        case CURLE_SSL_CONNECT_ERROR:
            return GSTATUS_TLS_FAILED;
        case CURLE_PEER_FAILED_VERIFICATION:
            return GSTATUS_PEER_UNVERIFIED;
        case CURLE_SSL_CACERT_BADFILE:
            return GSTATUS_CA_FILE;
        case CURLE_SSL_CERTPROBLEM:
            return GSTATUS_CLIENT_CERTIFICATE;
        case CURLE_SSL_CIPHER:
            return GSTATUS_TLS_CIPHER;
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
            return GSTATUS_TLS_ENGINE;
        case CURLE_USE_SSL_FAILED:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
            return GSTATUS_TLS_OTHER;
        case CURLE_READ_ERROR:
        case CURLE_FILE_COULDNT_READ_FILE:
            return GSTATUS_FILE_FAILED;
        case CURLE_REMOTE_FILE_NOT_FOUND:
            return GSTATUS_NOT_FOUND;
        default:
            return GSTATUS_UNKNOWN;
    }
}

HttpRequest::HttpRequest(HTTP_REQUEST_TYPE type, const std::string& url, const HttpHeader& header,
                         const std::string& body, HttpRequestCallback callback, void* userData)
    : m_type(type), m_url(url), m_body(body), m_callback(callback), m_userData(userData) {
    setUp(header);
}

HttpRequest::HttpRequest(HTTP_REQUEST_TYPE type, const std::string& url, const HttpHeader& header,
                         HttpRequestCallback callback, void* userData, const std::string& filePath)
    : m_type(type),
      m_url(url),
      m_filePath(filePath),
      m_toFile(true),
      m_callback(callback),
      m_userData(userData) {
    setUp(header);
}

HttpRequest::~HttpRequest() {
    if (m_fd >= 0) close(m_fd);
    if (m_handle) curl_easy_cleanup(m_handle);
    if (m_form) curl_mime_free(m_form);
    if (m_headers) curl_slist_free_all(m_headers);
}

void HttpRequest::setUp(const HttpHeader& header) {
    HttpDelegator::initLibrary();
    m_handle = curl_easy_init();
    if (!m_handle) return;
    for (const auto& entry : header.entries()) {
        // "Name;" sends a field with an empty value, "Name:" would drop it.
        const std::string line = entry.first + (entry.second.empty() ? ";" : ": " + entry.second);
        curl_slist* grown = curl_slist_append(m_headers, line.c_str());
        if (!grown) {
            curl_easy_cleanup(m_handle);
            m_handle = nullptr;
            return;
        }
        m_headers = grown;
    }
    if (m_type == HTTP_POST || m_type == HTTP_PUT) {
        // No wait for "100 Continue" before the body.
        curl_slist* grown = curl_slist_append(m_headers, "Expect:");
        if (grown) m_headers = grown;
    }
    curl_easy_setopt(m_handle, CURLOPT_URL, m_url.c_str());
    curl_easy_setopt(m_handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(m_handle, CURLOPT_HTTPHEADER, m_headers);
    curl_easy_setopt(m_handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(m_handle, CURLOPT_CONNECTTIMEOUT, kConnectSeconds);
    curl_easy_setopt(m_handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(m_handle, CURLOPT_LOW_SPEED_TIME, secondsSetting("stall_seconds", 30, 3600));
    curl_easy_setopt(m_handle, CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(m_toFile ? kMaxFileBytes : int64_t(kMaxBodyBytes)));
    curl_easy_setopt(m_handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(m_handle, CURLOPT_SSL_VERIFYHOST, 2L);
    const std::string ca = WConfigManager::getInstance()->getFrameworkOption("ca_file");
    if (!ca.empty()) curl_easy_setopt(m_handle, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(m_handle, CURLOPT_WRITEFUNCTION, &HttpRequest::onBody);
    curl_easy_setopt(m_handle, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(m_handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(m_handle, CURLOPT_XFERINFOFUNCTION, &HttpRequest::onProgress);
    curl_easy_setopt(m_handle, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(m_handle, CURLOPT_PRIVATE, this);
    // A body goes as POST fields; PUT and DELETE rename the method.
    const bool withBody = !m_toFile && (m_type == HTTP_POST || m_type == HTTP_PUT ||
                                        (m_type == HTTP_DELETE && !m_body.empty()));
    if (withBody) {
        curl_easy_setopt(m_handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(m_body.size()));
        curl_easy_setopt(m_handle, CURLOPT_POSTFIELDS, m_body.c_str());
    } else {
        curl_easy_setopt(m_handle, CURLOPT_HTTPGET, 1L);
    }
    if (m_type == HTTP_PUT) curl_easy_setopt(m_handle, CURLOPT_CUSTOMREQUEST, "PUT");
    if (m_type == HTTP_DELETE) curl_easy_setopt(m_handle, CURLOPT_CUSTOMREQUEST, "DELETE");
}

void HttpRequest::setEncoding() {
    if (m_handle) curl_easy_setopt(m_handle, CURLOPT_ACCEPT_ENCODING, "");
}

void HttpRequest::setOptionFileUpload() {
    if (!m_handle || !m_toFile) return;
    m_toFile = false;
    m_upload = true;
    m_type = HTTP_PUT;
    curl_easy_setopt(m_handle, CURLOPT_CUSTOMREQUEST, nullptr);
    curl_easy_setopt(m_handle, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(m_handle, CURLOPT_READFUNCTION, &HttpRequest::onUpload);
    curl_easy_setopt(m_handle, CURLOPT_READDATA, this);
    curl_easy_setopt(m_handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxBodyBytes));
    // libcurl sends "Expect: 100-continue" before a large upload unless told not to.
    curl_slist* grown = curl_slist_append(m_headers, "Expect:");
    if (grown) {
        m_headers = grown;
        curl_easy_setopt(m_handle, CURLOPT_HTTPHEADER, m_headers);
    }
}

void HttpRequest::setFormPost(curl_mime* form) {
    if (m_form) curl_mime_free(m_form);
    m_form = form;
    if (m_handle) curl_easy_setopt(m_handle, CURLOPT_MIMEPOST, m_form);
}

void HttpRequest::setCancel() {
    m_cancelled.store(true);
    HttpDelegator::getInstance()->wake();
}

void HttpRequest::getProgressStatus(double& done, double& total) const {
    done = m_done.load();
    total = m_total.load();
}

GSTATUS HttpRequest::execute() {
    if (!m_handle) return GSTATUS_OUT_OF_MEMORY;
    if (m_cancelled.load()) return GSTATUS_CANCELLED;
    const GSTATUS opened = begin();
    if (opened != GSTATUS_OK) return opened;
    return finish(curl_easy_perform(m_handle));
}

GSTATUS HttpRequest::begin() {
    // A peer that keeps sending a little (above the stall rule) still ends
    // here: a service answer within a minute, a file within an hour.
    const bool file = m_toFile || m_upload;
    curl_easy_setopt(
        m_handle, CURLOPT_TIMEOUT,
        file ? secondsSetting("transfer_seconds", 3600, 86400) : secondsSetting("request_seconds", 60, 3600));
    m_response = HttpResponse();
    m_writeFailure = GSTATUS_OK;
    m_fileBytes = 0;
    if (m_upload) {
        if (m_fd >= 0) close(m_fd);
        m_fd = open(m_filePath.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat info;
        if (m_fd < 0 || fstat(m_fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kMaxFileBytes)
            return GSTATUS_FILE_FAILED;
        curl_easy_setopt(m_handle, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(info.st_size));
        return GSTATUS_OK;
    }
    if (!m_toFile) return GSTATUS_OK;
    if (m_filePath.empty()) return GSTATUS_FILE_FAILED;
    m_fd = open(m_filePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    return m_fd >= 0 ? GSTATUS_OK : GSTATUS_FILE_FAILED;
}

SESSION_STATUS HttpRequest::finish(CURLcode code) {
    if (m_fd >= 0) {
        if (close(m_fd) != 0 && code == CURLE_OK) m_writeFailure = GSTATUS_FILE_FAILED;
        m_fd = -1;
    }
    long httpCode = 0;
    curl_easy_getinfo(m_handle, CURLINFO_RESPONSE_CODE, &httpCode);
    m_response.setHttpResponseCode(static_cast<int>(httpCode));
    // However the transfer ended after a cancel (the progress or the body
    // callback stopped it, or it was just done), the owner asked for 600.
    if (m_cancelled.load()) return GSTATUS_CANCELLED;
    if (m_writeFailure != GSTATUS_OK) return m_writeFailure;
    return transportStatus(code);
}

size_t HttpRequest::onBody(char* data, size_t size, size_t count, void* self) {
    HttpRequest& request = *static_cast<HttpRequest*>(self);
    const size_t bytes = size * count;
    if (request.m_cancelled.load()) return 0;
    if (!request.m_toFile) {
        std::string& payload = request.m_response.payload();
        if (payload.size() + bytes > kMaxBodyBytes) {
            request.m_writeFailure = GSTATUS_ANSWER_TOO_LARGE;
            return 0;
        }
        payload.append(data, bytes);
        return bytes;
    }
    if (request.m_fileBytes + static_cast<int64_t>(bytes) > kMaxFileBytes) {
        request.m_writeFailure = GSTATUS_ANSWER_TOO_LARGE;
        return 0;
    }
    size_t written = 0;
    while (written < bytes) {
        const ssize_t put = write(request.m_fd, data + written, bytes - written);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            request.m_writeFailure = GSTATUS_FILE_FAILED;
            return 0;
        }
        written += static_cast<size_t>(put);
    }
    request.m_fileBytes += static_cast<int64_t>(bytes);
    return bytes;
}

size_t HttpRequest::onUpload(char* data, size_t size, size_t count, void* self) {
    HttpRequest& request = *static_cast<HttpRequest*>(self);
    if (request.m_cancelled.load()) return CURL_READFUNC_ABORT;
    for (;;) {
        const ssize_t got = read(request.m_fd, data, size * count);
        if (got >= 0) return static_cast<size_t>(got);
        if (errno == EINTR) continue;
        request.m_writeFailure = GSTATUS_FILE_FAILED;
        return CURL_READFUNC_ABORT;
    }
}

int HttpRequest::onProgress(void* self, curl_off_t downTotal, curl_off_t downNow, curl_off_t upTotal,
                            curl_off_t upNow) {
    HttpRequest& request = *static_cast<HttpRequest*>(self);
    if (request.m_type == HTTP_POST || request.m_type == HTTP_PUT) {
        request.m_done.store(static_cast<double>(upNow));
        request.m_total.store(static_cast<double>(upTotal));
    } else {
        request.m_done.store(static_cast<double>(downNow));
        request.m_total.store(static_cast<double>(downTotal));
    }
    return request.m_cancelled.load() ? 1 : 0;
}

}  // namespace W
