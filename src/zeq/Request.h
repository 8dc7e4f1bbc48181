#ifndef QUORVEX_ZEQ_REQUEST_H
#define QUORVEX_ZEQ_REQUEST_H

#include <cstdint>
#include <memory>
#include <string>

#include "Variant.h"

namespace quorvex {
namespace zeq {

class EventConnection;

// The kind of a bridge message, shared by requests (0 to 4) and responses.
enum class MessageType : int32_t {
    Invalid = 0,
    Method = 1,
    Constructor = 2,
    SetProperty = 3,
    GetProperty = 4,
    Event = 5,
    PropertiesUpdate = 6,
    ObjectSync = 7,
    ObjectSyncStart = 8,
    ObjectSyncComplete = 9,
};

// "Invalid", "Method" ... "ObjectSyncComplete"; "" for a value outside the
// enumeration.
const char* messageTypeName(MessageType type);

// One script request on its way through the hub: the request map as
// received, the poster's flags (1 from the script binding and the system
// services, 0 from the console and from objects posting to themselves), its
// kind, classified once when the record is built, and, from posters that own
// one, the event connection that asked (held weakly: the request never keeps
// a connection alive). Payloads run to hundreds of KiB, so a request is
// taken by value and moved on its way to the pool, never copied; handlers
// see it as const.
class Request {
public:
    Request(base::Variant request, int32_t flags);
    Request(base::Variant request, int32_t flags, const std::shared_ptr<EventConnection>& requester);

    // The kind of a request map: Invalid unless "object" is present and not
    // null; then "method" makes a Method, else "construct" a Constructor,
    // else "property" a SetProperty when the map has "value" (null
    // included) and a GetProperty when not; anything else is Invalid.
    static MessageType classify(const base::Variant& request);

    // A member as text: a string unchanged, another kind converted; empty
    // when absent or not convertible.
    std::string memberText(const std::string& key) const;
    // The same without a copy where none is needed: a string member in
    // place, another kind converted into spare. Every request is routed by
    // its "object" and "method", so they are read this way.
    const std::string& memberText(const std::string& key, std::string* spare) const;

    base::Variant request;
    int32_t flags;
    MessageType type;
    std::weak_ptr<EventConnection> requester;
    // A requester was given (it may be gone since).
    bool hasRequester;
};

}  // namespace zeq
}  // namespace quorvex

#endif
