#ifndef QUORVEX_NET_IASYNCHTTPCLIENT_H
#define QUORVEX_NET_IASYNCHTTPCLIENT_H

#include <poll.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "FactorySlot.h"
#include "HttpHeaderMap.h"
#include "IAsyncHttpConnection.h"
#include "MicroTime.h"

namespace quorvex {
namespace net {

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

    // A client for a layer below the network stack, which reaches the stack
    // through these interfaces alone: the factory that the stack installed
    // (AsyncHttpSocketClient::install) builds it, without init. The
    // factory's result; -2 (not created) while none is installed.
    typedef std::function<int(std::shared_ptr<IAsyncHttpClient>& client)> Factory;
    static int create(std::shared_ptr<IAsyncHttpClient>& client) {
        const Factory factory = factorySlot().get();
        return factory ? factory(client) : -2;
    }
    // An empty factory removes the installed one.
    static void setFactory(Factory factory) { factorySlot().set(std::move(factory)); }

private:
    static base::FactorySlot<Factory>& factorySlot() {
        static base::FactorySlot<Factory> slot;
        return slot;
    }
};

}  // namespace net
}  // namespace quorvex

#endif
