#include "Request.h"

namespace quorvex {
namespace zeq {
namespace {

// A key counts when the request is a map that holds it with a value other
// than null.
bool counts(const base::Variant& request, const char* key) {
    return request.type() == base::Variant::Type::StringMap && !request[key].isNull();
}

}  // namespace

const char* messageTypeName(MessageType type) {
    switch (type) {
        case MessageType::Invalid:
            return "Invalid";
        case MessageType::Method:
            return "Method";
        case MessageType::Constructor:
            return "Constructor";
        case MessageType::SetProperty:
            return "SetProperty";
        case MessageType::GetProperty:
            return "GetProperty";
        case MessageType::Event:
            return "Event";
        case MessageType::PropertiesUpdate:
            return "PropertiesUpdate";
        case MessageType::ObjectSync:
            return "ObjectSync";
        case MessageType::ObjectSyncStart:
            return "ObjectSyncStart";
        case MessageType::ObjectSyncComplete:
            return "ObjectSyncComplete";
    }
    return "";
}

Request::Request(base::Variant request, int32_t flags)
    : request(std::move(request)), flags(flags), type(classify(this->request)), hasRequester(false) {}

Request::Request(base::Variant request, int32_t flags, const std::shared_ptr<EventConnection>& requester)
    : request(std::move(request)),
      flags(flags),
      type(classify(this->request)),
      requester(requester),
      hasRequester(bool(requester)) {}

MessageType Request::classify(const base::Variant& request) {
    if (!counts(request, "object")) return MessageType::Invalid;
    if (counts(request, "method")) return MessageType::Method;
    if (counts(request, "construct")) return MessageType::Constructor;
    if (counts(request, "property"))
        return request.map().count("value") ? MessageType::SetProperty : MessageType::GetProperty;
    return MessageType::Invalid;
}

std::string Request::memberText(const std::string& key) const {
    return request[key].stringValue();
}

const std::string& Request::memberText(const std::string& key, std::string* spare) const {
    const base::Variant& member = request[key];
    if (member.type() == base::Variant::Type::String) return member.string();
    *spare = member.stringValue();
    return *spare;
}

}  // namespace zeq
}  // namespace quorvex
