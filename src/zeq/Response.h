#ifndef QUORVEX_ZEQ_RESPONSE_H
#define QUORVEX_ZEQ_RESPONSE_H

#include <cstdint>
#include <memory>
#include <string>

#include "Request.h"
#include "Variant.h"

namespace quorvex {
namespace zeq {

class EventConnection;

// The time a message sent now carries: the monotonic clock, in milliseconds.
int64_t messageTime();

// One reply or event on its way from a script object to the event
// connections: a plain value, copied wherever it is kept. A confidential
// response (tickets, keys, shared secrets, account tokens) goes only to the
// connection of the request it answers, or, when that request came without
// one, to the trusted connections.
class Response {
public:
    // Invalid, empty texts, null data, stamped with the monotonic clock.
    Response();
    // Stamped with the monotonic clock. Texts and data are taken by value
    // and moved in: answers carry payloads of hundreds of KiB.
    Response(MessageType type, std::string object, std::string name, base::Variant data);
    Response(MessageType type, std::string object, std::string name, base::Variant data, int64_t time);

    // One constructor per kind of message.
    static Response method(std::string object, std::string name, base::Variant returnValue);
    static Response constructor(std::string object, base::Variant properties);
    static Response setProperty(std::string object, std::string name, base::Variant value);
    static Response event(std::string object, std::string name, base::Variant data, int64_t time);
    static Response propertiesUpdate(std::string object, base::Variant properties);
    static Response objectSync(std::string object, base::Variant properties);
    static Response objectSyncStart();
    static Response objectSyncComplete();

    // The message map every event connection sends; an ObjectSyncStart
    // carries the wall-clock seconds of this call as "value".
    base::Variant toVariant() const;
    // The inverse, for messages read from a bridge in another process.
    // Constructor messages come back as PropertiesUpdate; anything that is
    // not a known message gives an Invalid response with time 0.
    static Response fromVariant(const base::Variant& message);

    // Marks the response confidential, addressed to the request's
    // connection when it has one; a null request addresses the trusted
    // connections.
    Response& confineTo(const Request* request);

    MessageType type;
    std::string object;
    std::string name;
    base::Variant data;
    int64_t time;
    bool confidential = false;
    std::weak_ptr<EventConnection> requester;
    bool hasRequester = false;
};

}  // namespace zeq
}  // namespace quorvex

#endif
