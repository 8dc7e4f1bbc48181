#include "HttpClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "UpnpErrors.h"

namespace quorvex {
namespace upnp {

std::atomic<size_t> g_maxContentLength{16000};

int UpnpSetMaxContentLength(size_t contentLength) {
    g_maxContentLength = contentLength;
    return UPNP_E_SUCCESS;
}

namespace {

constexpr size_t READ_UNIT = 2048;

int limitOf(int timeout) {
    return timeout <= 0 || timeout > SOCK_MAX_WAIT_SECONDS ? SOCK_MAX_WAIT_SECONDS : timeout;
}

// The host of an authority text without brackets and port.
std::string hostOf(const token& text) {
    std::string host(text.buff, text.size);
    if (!host.empty() && host[0] == '[') return host.substr(1, host.find(']') - 1);
    return host.substr(0, host.find(':'));
}

// The address to connect to: the parsed literal, an IPv6 literal, or a
// name looked up with the time limit (the parser never resolves).
int addressOf(const uri_type& url, int timeout, sockaddr_storage* out) {
    *out = url.hostport.IPaddress;
    if (out->ss_family == AF_INET) return UPNP_E_SUCCESS;
    const uint16_t port = reinterpret_cast<const sockaddr_in&>(url.hostport.IPaddress).sin_port;
    const std::string host = hostOf(url.hostport.text);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(out);
    if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = port;
        return UPNP_E_SUCCESS;
    }
    // The system's lookup has no time limit of its own: it runs on a thread
    // of its own, which a caller that stops waiting leaves to finish alone.
    struct Lookup {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        bool found = false;
        sockaddr_storage address = {};
    };
    const auto lookup = std::make_shared<Lookup>();
    std::thread([lookup, host] {
        struct addrinfo hints = {};
        hints.ai_socktype = SOCK_STREAM;
        struct addrinfo* answers = nullptr;
        sockaddr_storage address = {};
        bool found = false;
        if (getaddrinfo(host.c_str(), nullptr, &hints, &answers) == 0) {
            for (struct addrinfo* a = answers; a && !found; a = a->ai_next) {
                if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
                memcpy(&address, a->ai_addr, a->ai_addrlen);
                found = true;
            }
            freeaddrinfo(answers);
        }
        std::lock_guard<std::mutex> lock(lookup->mutex);
        lookup->finished = true;
        lookup->found = found;
        lookup->address = address;
        lookup->done.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lock(lookup->mutex);
    if (!lookup->done.wait_for(lock, std::chrono::seconds(limitOf(timeout)),
                               [&] { return lookup->finished; }))
        return UPNP_E_SOCKET_CONNECT;
    if (!lookup->found) return UPNP_E_INVALID_URL;
    *out = lookup->address;
    reinterpret_cast<sockaddr_in*>(out)->sin_port = port;
    return UPNP_E_SUCCESS;
}

// A stream socket connected within the time-out, or an error.
int connectTo(const sockaddr_storage& address, int timeout, int* fd) {
    *fd = socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (*fd == -1) return UPNP_E_OUTOF_SOCKET;
    const socklen_t length = address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    int status = connect(*fd, reinterpret_cast<const sockaddr*>(&address), length);
    if (status != 0 && errno == EINPROGRESS) {
        struct pollfd writable = {*fd, POLLOUT, 0};
        int error = ETIMEDOUT;
        socklen_t size = sizeof(error);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limitOf(timeout));
        if (sock_poll_until(&writable, deadline) == 1) getsockopt(*fd, SOL_SOCKET, SO_ERROR, &error, &size);
        status = error == 0 ? 0 : -1;
    }
    if (status != 0 || sock_make_blocking(*fd) != 0) {
        shutdown(*fd, SHUT_RDWR);
        close(*fd);
        *fd = -1;
        return UPNP_E_SOCKET_CONNECT;
    }
    return UPNP_E_SUCCESS;
}

// Whether the body, as far as it is known, is longer than the limit: checked
// as soon as the headers are in, so that a long body is never read.
bool tooLong(const parser& p) {
    const size_t max = g_maxContentLength.load();
    if (max == 0 || p.position < POS_ENTITY) return false;
    if (p.ent_position == ENTREAD_USING_CLEN && p.content_length > max) return true;
    return p.msg.msg.length - p.entity_start_position > max + 64;
}

// The host text between "//" and the next "/" of the URL text.
int hostText(const char* url_str, std::string* host) {
    const char* start = strstr(url_str, "//");
    if (!start) return UPNP_E_INVALID_URL;
    start += 2;
    const char* end = strchr(start, '/');
    if (!end) return UPNP_E_INVALID_URL;
    host->assign(start, static_cast<size_t>(end - start));
    return UPNP_E_SUCCESS;
}

int makeRequest(const char* url_str, membuffer* request, uri_type* url, std::string* host) {
    const int fixed = http_FixStrUrl(url_str, strlen(url_str), url);
    if (fixed != 0) return fixed;
    membuffer_init(request);
    return hostText(url_str, host);
}

void releaseGet(http_get_handle_t* handle) {
    sock_destroy(&handle->sock_info, SHUT_RDWR);
    httpmsg_destroy(&handle->response.msg);
    delete handle;
}

int openGet(const char* url_str, const char* proxy_str, const SendInstruction* range,
            http_get_handle_t** Handle, char** contentType, int* contentLength, int* httpStatus,
            int timeout) {
    if (!url_str || !Handle || !contentType || !contentLength || !httpStatus) return UPNP_E_INVALID_PARAM;
    *Handle = nullptr;
    *contentType = nullptr;
    *contentLength = 0;
    *httpStatus = 0;
    membuffer request;
    uri_type url;
    int result = range ? MakeGetMessageEx(url_str, &request, &url, range)
                       : MakeGetMessage(url_str, proxy_str, &request, &url);
    if (result != 0) return result;
    uri_type peer = url;
    if (proxy_str && http_FixStrUrl(proxy_str, strlen(proxy_str), &peer) != 0) {
        membuffer_destroy(&request);
        return UPNP_E_INVALID_URL;
    }
    std::unique_ptr<http_get_handle_t> handle(new http_get_handle_t);
    handle->cancel = 0;
    handle->closeAcceptable = false;
    parser_response_init(&handle->response, HTTPMETHOD_GET);
    sock_init(&handle->sock_info, -1);
    sockaddr_storage address;
    int fd = -1;
    result = addressOf(peer, timeout, &address);
    if (result == 0) result = connectTo(address, timeout, &fd);
    if (result == 0) {
        sock_init_with_ip(&handle->sock_info, fd, reinterpret_cast<sockaddr*>(&address));
        result = http_SendMessage(&handle->sock_info, &timeout, "b", request.buf, request.length);
    }
    membuffer_destroy(&request);
    int error = 0;
    if (result == 0 &&
        read_response_head(&handle->sock_info, &handle->response, &timeout, &error) != PARSE_OK)
        result = UPNP_E_BAD_RESPONSE;
    if (result == 0) {
        const parse_status_t method = parser_get_entity_read_method(&handle->response);
        if (method != PARSE_SUCCESS && method != PARSE_CONTINUE_1) result = UPNP_E_BAD_RESPONSE;
    }
    if (result != 0) {
        releaseGet(handle.release());
        return result;
    }
    httpmsg& msg = handle->response.msg;
    *httpStatus = msg.status_code;
    memptr type;
    if (httpmsg_find_hdr(&msg, HDR_CONTENT_TYPE, &type)) *contentType = type.buf;
    if (handle->response.position == POS_COMPLETE)
        *contentLength = 0;
    else if (handle->response.ent_position == ENTREAD_USING_CHUNKED)
        *contentLength = UPNP_USING_CHUNKED;
    else if (handle->response.ent_position == ENTREAD_UNTIL_CLOSE)
        *contentLength = UPNP_UNTIL_CLOSE;
    else
        *contentLength = static_cast<int>(handle->response.content_length);
    *Handle = handle.release();
    return UPNP_E_SUCCESS;
}

}  // namespace

int http_Connect(const uri_type* destination_url, uri_type* url) {
    if (http_FixUrl(destination_url, url) != 0) return UPNP_E_INVALID_URL;
    sockaddr_storage address;
    const int resolved = addressOf(*url, 0, &address);
    if (resolved != 0) return resolved;
    int fd = -1;
    const int result = connectTo(address, 0, &fd);
    return result == 0 ? fd : result;
}

int http_SendMessage(sockinfo* info, int* TimeOut, const char* fmt, ...) {
    va_list argp;
    va_start(argp, fmt);
    int result = UPNP_E_SUCCESS;
    for (const char* f = fmt; *f && result == UPNP_E_SUCCESS; ++f) {
        if (*f != 'b') continue;
        const char* bytes = va_arg(argp, const char*);
        const size_t length = va_arg(argp, size_t);
        if (length == 0) continue;
        if (sock_write(info, bytes, length, TimeOut) != static_cast<int>(length))
            result = UPNP_E_SOCKET_WRITE;
    }
    va_end(argp);
    return result;
}

int http_RecvMessage(sockinfo* info, parser* p, int request_method, int* timeout_secs, int* http_error_code) {
    if (request_method == HTTPMETHOD_UNKNOWN)
        parser_request_init(p);
    else
        parser_response_init(p, request_method);
    bool closeAcceptable = false;
    char buffer[READ_UNIT];
    for (;;) {
        const int count = sock_read(info, buffer, sizeof(buffer), timeout_secs);
        if (count < 0) {
            *http_error_code = p->http_error_code;
            return count;
        }
        if (count == 0) {
            if (closeAcceptable) return UPNP_E_SUCCESS;
            *http_error_code = 400;
            return UPNP_E_BAD_HTTPMSG;
        }
        const parse_status_t status = parser_append(p, buffer, static_cast<size_t>(count));
        if (status == PARSE_FAILURE) {
            *http_error_code = p->http_error_code;
            return UPNP_E_BAD_HTTPMSG;
        }
        if (tooLong(*p)) {
            *http_error_code = 413;
            return UPNP_E_OUTOF_BOUNDS;
        }
        if (status == PARSE_SUCCESS || status == PARSE_CONTINUE_1) return UPNP_E_SUCCESS;
        if (status == PARSE_INCOMPLETE_ENTITY) closeAcceptable = true;
    }
}

int http_RequestAndResponse(const uri_type* destination, const char* request, size_t request_length,
                            int req_method, int timeout_secs, parser* response) {
    sockaddr_storage address;
    int fd = -1;
    int result = addressOf(*destination, timeout_secs, &address);
    if (result == 0) result = connectTo(address, timeout_secs, &fd);
    if (result != 0) {
        parser_response_init(response, req_method);
        return result;
    }
    sockinfo info;
    sock_init_with_ip(&info, fd, reinterpret_cast<sockaddr*>(&address));
    result = http_SendMessage(&info, &timeout_secs, "b", request, request_length);
    int error = 0;
    if (result == 0)
        result = http_RecvMessage(&info, response, req_method, &timeout_secs, &error);
    else
        parser_response_init(response, req_method);
    sock_destroy(&info, SHUT_RDWR);
    return result;
}

parse_status_t read_response_head(sockinfo* info, parser* p, int* timeout_secs, int* http_error_code) {
    char buffer[READ_UNIT];
    for (;;) {
        parse_status_t status = p->position == POS_RESPONSE_LINE ? parser_parse_responseline(p) : PARSE_OK;
        if (status == PARSE_OK) status = parser_parse_headers(p);
        if (status == PARSE_OK || status == PARSE_SUCCESS) return PARSE_OK;
        if (status != PARSE_INCOMPLETE) return status;
        const int count = sock_read(info, buffer, sizeof(buffer), timeout_secs);
        if (count <= 0) {
            *http_error_code = count == 0 ? 400 : p->http_error_code;
            return PARSE_FAILURE;
        }
        if (membuffer_append(&p->msg.msg, buffer, static_cast<size_t>(count)) != 0) {
            p->http_error_code = 500;
            return PARSE_FAILURE;
        }
    }
}

int MakeGetMessage(const char* url_str, const char* proxy_str, membuffer* request, uri_type* url) {
    std::string host;
    int result = makeRequest(url_str, request, url, &host);
    if (result != 0) return result;
    const char* target = proxy_str ? url_str : url->pathquery.buff;
    const size_t length = proxy_str ? strlen(url_str) : url->pathquery.size;
    result = http_MakeMessage(request, 1, 1, "QsbcDCUc", HTTPMETHOD_GET, target, length,
                              "HOST: ", host.c_str(), host.size());
    if (result != 0) membuffer_destroy(request);
    return result;
}

int MakeGetMessageEx(const char* url_str, membuffer* request, uri_type* url,
                     const SendInstruction* pRangeSpecifier) {
    std::string host;
    int result = makeRequest(url_str, request, url, &host);
    if (result != 0) return result;
    result = http_MakeMessage(request, 1, 1, "QsbcGDCUc", HTTPMETHOD_GET, url->pathquery.buff,
                              url->pathquery.size, "HOST: ", host.c_str(), host.size(), pRangeSpecifier);
    if (result != 0) membuffer_destroy(request);
    return result;
}

int MakePostMessage(const char* url_str, membuffer* request, uri_type* url, int contentLength,
                    const char* contentType) {
    if (contentLength < 0 && contentLength != UPNP_USING_CHUNKED && contentLength != UPNP_UNTIL_CLOSE)
        return UPNP_E_INVALID_PARAM;
    std::string host;
    int result = makeRequest(url_str, request, url, &host);
    if (result != 0) return result;
    const char* format = contentLength >= 0
                             ? "QsbcDCUTNc"
                             : (contentLength == UPNP_USING_CHUNKED ? "QsbcDCUTKc" : "QsbcDCUTc");
    result = http_MakeMessage(request, 1, 1, format, HTTPMETHOD_POST, url->pathquery.buff,
                              url->pathquery.size, "HOST: ", host.c_str(), host.size(), contentType,
                              static_cast<long long>(contentLength));
    if (result != 0) membuffer_destroy(request);
    return result;
}

int http_OpenHttpGet(const char* url_str, http_get_handle_t** Handle, char** contentType, int* contentLength,
                     int* httpStatus, int timeout) {
    return openGet(url_str, nullptr, nullptr, Handle, contentType, contentLength, httpStatus, timeout);
}

int http_OpenHttpGetProxy(const char* url_str, const char* proxy_str, http_get_handle_t** Handle,
                          char** contentType, int* contentLength, int* httpStatus, int timeout) {
    return openGet(url_str, proxy_str, nullptr, Handle, contentType, contentLength, httpStatus, timeout);
}

int http_OpenHttpGetEx(const char* url_str, http_get_handle_t** Handle, char** contentType,
                       int* contentLength, int* httpStatus, int lowRange, int highRange, int timeout) {
    if (!url_str || !Handle || !contentType || !contentLength || !httpStatus) return UPNP_E_INVALID_PARAM;
    if (highRange < lowRange) return UPNP_E_INTERNAL_ERROR;
    SendInstruction range;
    snprintf(range.RangeHeader, sizeof(range.RangeHeader), "Range: bytes=%d-%d\r\n", lowRange, highRange);
    return openGet(url_str, nullptr, &range, Handle, contentType, contentLength, httpStatus, timeout);
}

int http_ReadHttpGet(http_get_handle_t* Handle, char* buf, size_t* size, int timeout) {
    if (!Handle || !size || (*size > 0 && !buf)) {
        if (size) *size = 0;
        return UPNP_E_INVALID_PARAM;
    }
    parser& p = Handle->response;
    httpmsg& msg = p.msg;
    const auto entityStep = [&]() {
        const parse_status_t status = parser_parse_entity(&p);
        if (status == PARSE_INCOMPLETE_ENTITY)
            Handle->closeAcceptable = true;
        else if (status == PARSE_SUCCESS || status == PARSE_CONTINUE_1)
            Handle->closeAcceptable = false;
        else if (status != PARSE_INCOMPLETE)
            return false;
        return true;
    };
    if (p.position != POS_COMPLETE && !entityStep()) {
        *size = 0;
        return UPNP_E_BAD_RESPONSE;
    }
    char buffer[READ_UNIT];
    while (msg.entity.length < *size) {
        if (Handle->cancel) return UPNP_E_CANCELED;
        if (p.position == POS_COMPLETE) {
            *size = msg.entity.length;
            break;
        }
        const int count = sock_read(&Handle->sock_info, buffer, sizeof(buffer), &timeout);
        if (count < 0) {
            *size = 0;
            return count;
        }
        if (count == 0) {
            if (!Handle->closeAcceptable) {
                p.http_error_code = 400;
                *size = 0;
                return UPNP_E_BAD_HTTPMSG;
            }
            p.position = POS_COMPLETE;
            continue;
        }
        if (membuffer_append(&msg.msg, buffer, static_cast<size_t>(count)) != 0) {
            p.http_error_code = 500;
            *size = 0;
            return UPNP_E_OUTOF_MEMORY;
        }
        if (!entityStep()) {
            *size = 0;
            return UPNP_E_BAD_RESPONSE;
        }
    }
    if (Handle->cancel) return UPNP_E_CANCELED;
    if (*size == 0) return UPNP_E_SUCCESS;
    memcpy(buf, msg.msg.buf + p.entity_start_position, *size);
    membuffer_delete(&msg.msg, p.entity_start_position, *size);
    p.scan.cursor -= *size;
    msg.amount_discarded += *size;
    msg.entity.buf = msg.msg.buf + p.entity_start_position;
    msg.entity.length -= *size;
    return UPNP_E_SUCCESS;
}

int http_HttpGetProgress(http_get_handle_t* Handle, size_t* length, size_t* total) {
    if (!Handle || !length || !total) return UPNP_E_INVALID_PARAM;
    *length = Handle->response.msg.entity.length + Handle->response.msg.amount_discarded;
    *total = Handle->response.content_length;
    return UPNP_E_SUCCESS;
}

int http_CancelHttpGet(http_get_handle_t* Handle) {
    if (!Handle) return UPNP_E_INVALID_PARAM;
    Handle->cancel = 1;
    return UPNP_E_SUCCESS;
}

int http_CloseHttpGet(http_get_handle_t* Handle) {
    if (!Handle) return UPNP_E_INVALID_PARAM;
    releaseGet(Handle);
    return UPNP_E_SUCCESS;
}

int http_OpenHttpPost(const char* url_str, http_post_handle_t** Handle, const char* contentType,
                      int contentLength, int timeout) {
    if (!url_str || !Handle || !contentType) return UPNP_E_INVALID_PARAM;
    *Handle = nullptr;
    membuffer request;
    uri_type url;
    int result = MakePostMessage(url_str, &request, &url, contentLength, contentType);
    if (result != 0) return result;
    std::unique_ptr<http_post_handle_t> handle(new http_post_handle_t);
    handle->contentLength = contentLength;
    sockaddr_storage address;
    int fd = -1;
    result = addressOf(url, timeout, &address);
    if (result == 0) result = connectTo(address, timeout, &fd);
    if (result == 0) {
        sock_init_with_ip(&handle->sock_info, fd, reinterpret_cast<sockaddr*>(&address));
        result = http_SendMessage(&handle->sock_info, &timeout, "b", request.buf, request.length);
        if (result != 0) sock_destroy(&handle->sock_info, SHUT_RDWR);
    }
    membuffer_destroy(&request);
    if (result == 0) *Handle = handle.release();
    return result;
}

int http_WriteHttpPost(http_post_handle_t* Handle, const char* buf, size_t* size, int timeout) {
    if (!Handle || !size || !buf) {
        if (size) *size = 0;
        return UPNP_E_INVALID_PARAM;
    }
    std::string piece;
    if (Handle->contentLength == UPNP_USING_CHUNKED) {
        if (*size == 0) return UPNP_E_SUCCESS;
        char head[32];
        snprintf(head, sizeof(head), "%zx\r\n", *size);
        piece = std::string(head) + std::string(buf, *size) + "\r\n";
    } else {
        piece.assign(buf, *size);
    }
    const int written = sock_write(&Handle->sock_info, piece.data(), piece.size(), &timeout);
    if (written < 0) {
        *size = 0;
        return written;
    }
    *size = static_cast<size_t>(written);
    return UPNP_E_SUCCESS;
}

int http_CloseHttpPost(http_post_handle_t* Handle, int* httpStatus, int timeout) {
    if (!Handle || !httpStatus) return UPNP_E_INVALID_PARAM;
    if (Handle->contentLength == UPNP_USING_CHUNKED) sock_write(&Handle->sock_info, "0\r\n\r\n", 5, &timeout);
    parser response;
    int error = 0;
    const int result = http_RecvMessage(&Handle->sock_info, &response, HTTPMETHOD_POST, &timeout, &error);
    *httpStatus = result == 0 ? response.msg.status_code : error;
    sock_destroy(&Handle->sock_info, SHUT_RDWR);
    httpmsg_destroy(&response.msg);
    delete Handle;
    return result;
}

int http_Download(const char* url_str, int timeout_secs, char** document, size_t* doc_length,
                  char* content_type) {
    membuffer request;
    uri_type url;
    int result = MakeGetMessage(url_str, nullptr, &request, &url);
    if (result != 0) return result;
    parser response;
    result =
        http_RequestAndResponse(&url, request.buf, request.length, HTTPMETHOD_GET, timeout_secs, &response);
    membuffer_destroy(&request);
    if (result != 0) {
        httpmsg_destroy(&response.msg);
        return result;
    }
    httpmsg& msg = response.msg;
    if (content_type) {
        memptr type;
        content_type[0] = 0;
        if (httpmsg_find_hdr(&msg, HDR_CONTENT_TYPE, &type)) linecopylen(content_type, type.buf, type.length);
    }
    *doc_length = msg.entity.length;
    *document = nullptr;
    result = msg.status_code == 200 ? UPNP_E_SUCCESS : msg.status_code;
    if (msg.entity.length > 0 && msg.status_code == 200) {
        const size_t offset = static_cast<size_t>(msg.entity.buf - msg.msg.buf);
        const size_t length = msg.entity.length;
        char* bytes = membuffer_detach(&msg.msg);
        memmove(bytes, bytes + offset, length);
        bytes[length] = 0;
        char* shrunk = static_cast<char*>(realloc(bytes, length + 1));
        *document = shrunk ? shrunk : bytes;
    }
    httpmsg_destroy(&msg);
    return result;
}

int http_SendStatusResponse(sockinfo* info, int http_status_code, int request_major_version,
                            int request_minor_version) {
    int major, minor;
    http_CalcResponseVersion(request_major_version, request_minor_version, &major, &minor);
    membuffer buf;
    membuffer_init(&buf);
    buf.size_inc = 70;
    int result = http_MakeMessage(&buf, major, minor, "RSCB", http_status_code, http_status_code);
    int timeout = 30;
    if (result == 0) result = http_SendMessage(info, &timeout, "b", buf.buf, buf.length);
    membuffer_destroy(&buf);
    return result;
}

}  // namespace upnp
}  // namespace quorvex
