#ifndef QUORVEX_NET_IHTTPSTREAM_H
#define QUORVEX_NET_IHTTPSTREAM_H

#include <cstdint>
#include <string>
#include <vector>

#include "ZVErr.h"

namespace quorvex {
namespace net {

// One HTTP or HTTPS request at a time, run to completion on the caller's
// thread, with status, headers, body and a detailed error result to read
// back. The owner calls everything but abort on one thread, between
// requests; abort may come from any thread.
class IHttpStream {
public:
    // Method numbers of this interface; not those of the service thread.
    enum Method { GET = 0, POST = 1, HEAD = 2 };

    struct Request {
        // Any other number is sent as GET; POST sends the body, HEAD asks
        // for no body.
        int32_t method = GET;
        std::string url;
        // Whole header lines, such as "Content-Encoding: gzip".
        std::vector<std::string> headers;
        std::vector<uint8_t> body;
        // Set to 0 and -1 by every creator; nothing reads them.
        int64_t reserved0 = 0;
        int64_t reserved1 = -1;
    };

    virtual ~IHttpStream() = default;

    // Ends the request in progress, and every later one until reset.
    virtual void abort() = 0;
    // Runs the request; the outcome is read through the queries below.
    virtual void perform(const Request& request) = 0;
    // Clears the last outcome and the abort.
    virtual void reset() = 0;
    // The overall limit of each later perform in milliseconds; 0 for none.
    virtual void setTimeout(int64_t ms) = 0;
    // The URL of the last pass, after redirects.
    virtual std::string getEffectiveUrl() = 0;
    // Dotted IPv4 text of the server end of the last connection the stream
    // opened; empty before any.
    virtual std::string getServerAddress() = 0;
    // The last response's status; 0 when none arrived.
    virtual int32_t getHttpStatus() = 0;
    virtual int64_t reservedQuery1() = 0;
    virtual int64_t reservedQuery2() = 0;
    virtual std::string getLocalAddress() = 0;
    // Every value received under the name (in any letter case), in arrival
    // order; empty when none.
    virtual std::vector<std::string> getResponseHeader(const std::string& name) = 0;
    // The outcome of the last perform: OK, or ZVErr_NetworkError (and
    // others) on top with the cause beneath.
    virtual ZVErr getError() = 0;
    // Receive buffer asked for on new connections; 0 lets the settings decide.
    virtual void setReceiveBufferSize(int32_t bytes) = 0;
    // No compressed encodings are offered from the next request on.
    virtual void disableCompression() = 0;
    virtual std::vector<uint8_t>& getResponseBody() = 0;
};

}  // namespace net
}  // namespace quorvex

#endif
