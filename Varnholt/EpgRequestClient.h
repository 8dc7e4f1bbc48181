#ifndef VARNHOLT_EPGREQUESTCLIENT_H
#define VARNHOLT_EPGREQUESTCLIENT_H

#include <string>

// The client of the request that the calling thread is answering, so that
// deep service code can ask whether that client may change the TV without
// every query signature carrying it. Set by the request bridge for the
// duration of one request; outside a request there is no client.
class EpgRequestClient {
public:
    // The request's "REMOTE_ADDR", and its Host and Origin headers (empty
    // when it has none); own when the server says the client is the
    // machine's own ("REMOTE_OWN" "1").
    EpgRequestClient(const std::string& address, const std::string& host, const std::string& origin,
                     bool own);
    ~EpgRequestClient();
    EpgRequestClient(const EpgRequestClient&) = delete;
    EpgRequestClient& operator=(const EpgRequestClient&) = delete;

    // The address ("REMOTE_ADDR") of the current request; empty outside one.
    static std::string current();
    // Whether the current request is the machine's own client's.
    static bool own();
    // Whether the current request comes over loopback from another local
    // user than the machine's own: its loopback address is no pairing.
    static bool anotherLocalUser();
    // Whether the current request was meant for this device by a program
    // rather than made by some web page in a browser: its Host, when it
    // has one, names the device by its address ("localhost" included; a
    // page under another name that resolves to the TV would name that
    // name), and an Origin, when it has one, is the device's own. A paired
    // phone's browser must not act for any page it shows.
    static bool addressedToTheDevice();
};

#endif
