#ifndef QUORVEX_NET_IASYNCHTTPCLIENT_H
#define QUORVEX_NET_IASYNCHTTPCLIENT_H

#include <poll.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "DnsManager.h"
#include "HttpHeaderMap.h"
#include "IAsyncHttpConnection.h"
#include "MicroTime.h"

namespace quorvex {
namespace net {

// Told of every name lookup that a client's connections waited for.
class IDnsTraceListener {
public:
    virtual ~IDnsTraceListener() = default;
    // names: the aliases, then the name; addresses: dotted text and the
    // time-to-live in seconds.
    virtual void lookupSucceeded(int reserved, const DnsManager::Config& config, const MicroTime& duration,
                                 const std::vector<std::string>& names,
                                 const std::vector<std::pair<std::string, int>>& addresses) = 0;
    virtual void lookupFailed(int reserved, const DnsManager::Config& config, const MicroTime& duration,
                              const DnsManager::Host& host, int status) = 0;
};

// The process-wide listener object of the asynchronous clients; it is only
// kept, never called.
class IAsyncHttpListener {
public:
    virtual ~IAsyncHttpListener() = default;
};

void setAsyncHttpListener(IAsyncHttpListener* listener);
// Deletes the stored listener and forgets it.
void releaseAsyncHttpListener();
IAsyncHttpListener* asyncHttpListener();

// A single-threaded HTTP/1.x client: its owner opens connections, sends
// pipelined requests on them and calls wait() in a loop on one thread. Every
// result is an AseErrorCode (0 success, -11 under way).
class IAsyncHttpClient {
public:
    // Bits of wait()'s result.
    enum { WAKE = 1, READY = 2 };

    virtual ~IAsyncHttpClient() = default;

    virtual int init() = 0;
    virtual int deinit() = 0;
    // Header fields added to every request; they win over a request's own.
    virtual void setDefaultHeaders(const HttpHeaderMap& headers) = 0;
    virtual const HttpHeaderMap& getDefaultHeaders() = 0;
    // port in host byte order; receiveBufferSize 0 takes the settings'.
    virtual int openConnection(const std::string& host, uint16_t port, int receiveBufferSize,
                               IHttpConnectionTraceListener* traceListener,
                               std::shared_ptr<IAsyncHttpConnection>& connection) = 0;
    virtual int closeConnection(const std::shared_ptr<IAsyncHttpConnection>& connection) = 0;
    virtual int getLastError() = 0;
    virtual int getLastSystemError() = 0;
    // Any thread may wake the owner's wait().
    virtual int wake() = 0;
    virtual int signalWake() = 0;
    // Reads one wake-up; call after each wait() that reported WAKE.
    virtual int consumeWake() = 0;
    // Descriptors of the caller's own with the events it waits for, watched
    // in every following wait() until replaced; an empty list watches none.
    virtual void setExternalDescriptors(const std::vector<pollfd>& descriptors) = 0;
    // Those descriptors with what the last wait() saw of each (revents).
    virtual const std::vector<pollfd>& getExternalDescriptors() const = 0;
    // Waits up to the time-out for activity; fills ready with the
    // connections that have an event. Returns WAKE and READY bits; 0 when
    // the time ran out or one of the caller's descriptors became ready.
    virtual int wait(std::vector<std::shared_ptr<IAsyncHttpConnection>>& ready, const MicroTime& timeout) = 0;
};

}  // namespace net
}  // namespace quorvex

#endif
