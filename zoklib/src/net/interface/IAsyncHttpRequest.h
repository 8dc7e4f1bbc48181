#ifndef QUORVEX_NET_IASYNCHTTPREQUEST_H
#define QUORVEX_NET_IASYNCHTTPREQUEST_H

#include <cstdint>
#include <string>

#include "HttpHeaderMap.h"
#include "MicroTime.h"

namespace quorvex {
namespace net {

// Told of every byte of a response as it arrives, on the client's thread.
class IHttpRequestTraceListener {
public:
    virtual ~IHttpRequestTraceListener() = default;
    // framing: status-line, header and chunk-framing bytes rather than body
    // bytes; complete: these bytes completed the response.
    virtual void bytesReceived(const MicroTime& time, uint32_t bytes, bool framing, bool complete) = 0;
};

// One HTTP/1.x exchange as its issuer sees it. Body reads return 1 when the
// body is complete, 0 when more may come, a negative AseErrorCode on failure.
class IAsyncHttpRequest {
public:
    enum Method { GET = 0, HEAD = 1, POST = 2 };

    virtual ~IAsyncHttpRequest() = default;

    virtual uint32_t getRequestId() = 0;
    virtual int getMethod() = 0;
    virtual int getHttpVersion() = 0;
    virtual int getState() = 0;
    // Percent of the body received: 100 for an empty body, -1 while the
    // length is unknown.
    virtual int getProgress() = 0;
    virtual void setUserData(void* data) = 0;
    virtual void* getUserData() = 0;
    virtual void getResponseHttpVersion(uint32_t& major, uint32_t& minor) = 0;
    virtual int getResponseCode() = 0;
    // The first field of that name (any letter case); empty when none.
    virtual std::string getResponseHeader(const std::string& name) = 0;
    virtual HttpHeaderList getResponseHeaders() = 0;
    virtual bool isChunked() = 0;
    virtual int64_t getContentLength() = 0;
    virtual int64_t getBodyLength() = 0;
    // Copies body bytes into the buffer; length carries its size in and the
    // count copied out.
    virtual int readResponseBody(uint8_t* buffer, uint32_t& length) = 0;
    virtual int discardResponseBody(uint32_t& total) = 0;
    virtual const MicroTime& getRequestStartTime() = 0;
    virtual const MicroTime& getResponseStartTime() = 0;
};

}  // namespace net
}  // namespace quorvex

#endif
