#ifndef VARNHOLT_EPGREQUESTCLIENT_H
#define VARNHOLT_EPGREQUESTCLIENT_H

#include <string>

// The client of the request that the calling thread is answering, so that
// deep service code can ask whether that client may change the TV without
// every query signature carrying it. Set by the request bridge for the
// duration of one request; outside a request there is no client.
class EpgRequestClient {
public:
    explicit EpgRequestClient(const std::string& address);
    ~EpgRequestClient();
    EpgRequestClient(const EpgRequestClient&) = delete;
    EpgRequestClient& operator=(const EpgRequestClient&) = delete;

    // The address ("REMOTE_ADDR") of the current request; empty outside one.
    static std::string current();
};

#endif
