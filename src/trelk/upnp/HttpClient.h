#ifndef QUORVEX_UPNP_HTTPCLIENT_H
#define QUORVEX_UPNP_HTTPCLIENT_H

#include <atomic>
#include <cstddef>

#include "HttpMessage.h"
#include "HttpParser.h"
#include "SockInfo.h"
#include "Uri.h"

namespace quorvex {
namespace upnp {

// Content length modes of a GET answer and a POST body.
constexpr int UPNP_USING_CHUNKED = -3;
constexpr int UPNP_UNTIL_CLOSE = -4;

// The largest body a response may have (0: no limit); 16000 at start.
extern std::atomic<size_t> g_maxContentLength;
int UpnpSetMaxContentLength(size_t contentLength);

struct http_get_handle_t {
    parser response;
    sockinfo sock_info;
    std::atomic<int> cancel;
    bool closeAcceptable;
};

struct http_post_handle_t {
    sockinfo sock_info;
    int contentLength;
};

// Time-outs are whole seconds; 0 waits the longest any socket wait may
// (SOCK_MAX_WAIT_SECONDS), never for ever. Host names are resolved with
// that same limit.
int http_Connect(const uri_type* destination_url, uri_type* url);
int http_SendMessage(sockinfo* info, int* TimeOut, const char* fmt, ...);
int http_RecvMessage(sockinfo* info, parser* p, int request_method, int* timeout_secs, int* http_error_code);
int http_RequestAndResponse(const uri_type* destination, const char* request, size_t request_length,
                            int req_method, int timeout_secs, parser* response);
parse_status_t read_response_head(sockinfo* info, parser* p, int* timeout_secs, int* http_error_code);

int MakeGetMessage(const char* url_str, const char* proxy_str, membuffer* request, uri_type* url);
int MakeGetMessageEx(const char* url_str, membuffer* request, uri_type* url,
                     const SendInstruction* pRangeSpecifier);
int MakePostMessage(const char* url_str, membuffer* request, uri_type* url, int contentLength,
                    const char* contentType);

int http_OpenHttpGet(const char* url_str, http_get_handle_t** Handle, char** contentType, int* contentLength,
                     int* httpStatus, int timeout);
int http_OpenHttpGetProxy(const char* url_str, const char* proxy_str, http_get_handle_t** Handle,
                          char** contentType, int* contentLength, int* httpStatus, int timeout);
int http_OpenHttpGetEx(const char* url_str, http_get_handle_t** Handle, char** contentType,
                       int* contentLength, int* httpStatus, int lowRange, int highRange, int timeout);
int http_ReadHttpGet(http_get_handle_t* Handle, char* buf, size_t* size, int timeout);
int http_HttpGetProgress(http_get_handle_t* Handle, size_t* length, size_t* total);
int http_CancelHttpGet(http_get_handle_t* Handle);
int http_CloseHttpGet(http_get_handle_t* Handle);

int http_OpenHttpPost(const char* url_str, http_post_handle_t** Handle, const char* contentType,
                      int contentLength, int timeout);
int http_WriteHttpPost(http_post_handle_t* Handle, const char* buf, size_t* size, int timeout);
int http_CloseHttpPost(http_post_handle_t* Handle, int* httpStatus, int timeout);

// 0 with the document (malloc'ed, the caller's), an error, or the HTTP
// status when it is not 200.
int http_Download(const char* url_str, int timeout_secs, char** document, size_t* doc_length,
                  char* content_type);
int http_SendStatusResponse(sockinfo* info, int http_status_code, int request_major_version,
                            int request_minor_version);

}  // namespace upnp
}  // namespace quorvex

#endif
