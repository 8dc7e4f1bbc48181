#include "Response.h"

#include "Time.h"

namespace quorvex {
namespace zeq {
namespace {

using base::Variant;

// The text form of a member: a string unchanged, another kind its JSON
// text; a missing member reads as the empty string.
std::string memberText(const Variant& message, const char* key) {
    const Variant& value = message[key];
    if (value.isNull() && !message.map().count(key)) return std::string();
    return value.toString();
}

// "object" when it is a string, else empty.
std::string objectIfString(const Variant& message) {
    const Variant& object = message["object"];
    return object.type() == Variant::Type::String ? object.string() : std::string();
}

// A member unchanged; a missing one reads as the empty string.
Variant memberValue(const Variant& message, const char* key) {
    return message.map().count(key) ? message[key] : Variant(std::string());
}

}  // namespace

int64_t messageTime() {
    return static_cast<int64_t>(base::Time::monoMS());
}

Response::Response() : Response(MessageType::Invalid, std::string(), std::string(), Variant()) {}

Response::Response(MessageType type, std::string object, std::string name, Variant data)
    : Response(type, std::move(object), std::move(name), std::move(data), messageTime()) {}

Response::Response(MessageType type, std::string object, std::string name, Variant data, int64_t time)
    : type(type), object(std::move(object)), name(std::move(name)), data(std::move(data)), time(time) {}

Response& Response::confineTo(const Request* request) {
    confidential = true;
    requester = request ? request->requester : std::weak_ptr<EventConnection>();
    hasRequester = request && request->hasRequester;
    return *this;
}

Response Response::method(std::string object, std::string name, Variant returnValue) {
    return Response(MessageType::Method, std::move(object), std::move(name), std::move(returnValue));
}

Response Response::constructor(std::string object, Variant properties) {
    return Response(MessageType::Constructor, std::move(object), std::string(), std::move(properties));
}

Response Response::setProperty(std::string object, std::string name, Variant value) {
    return Response(MessageType::SetProperty, std::move(object), std::move(name), std::move(value));
}

Response Response::event(std::string object, std::string name, Variant data, int64_t time) {
    return Response(MessageType::Event, std::move(object), std::move(name), std::move(data), time);
}

Response Response::propertiesUpdate(std::string object, Variant properties) {
    return Response(MessageType::PropertiesUpdate, std::move(object), std::string(), std::move(properties));
}

Response Response::objectSync(std::string object, Variant properties) {
    return Response(MessageType::ObjectSync, std::move(object), std::string(), std::move(properties));
}

Response Response::objectSyncStart() {
    return Response(MessageType::ObjectSyncStart, std::string(), "ObjectSyncStart", Variant());
}

Response Response::objectSyncComplete() {
    return Response(MessageType::ObjectSyncComplete, std::string(), "ObjectSyncComplete", Variant());
}

Variant Response::toVariant() const {
    Variant message;
    message["time"] = Variant(static_cast<long long>(time));
    switch (type) {
        case MessageType::Invalid:
            message["type"] = "Error";
            break;
        case MessageType::Method:
            message["type"] = "Method";
            message["object"] = object;
            message["method"] = name;
            message["returnValue"] = data;
            break;
        case MessageType::Constructor:
        case MessageType::PropertiesUpdate:
        case MessageType::ObjectSync:
            message["type"] = "PropertyUpdate";
            message["sync"] = type == MessageType::ObjectSync;
            message["object"] = object;
            message["properties"] = data;
            break;
        case MessageType::SetProperty:
        case MessageType::GetProperty:
            message["type"] = messageTypeName(type);
            message["object"] = object;
            message["property"] = name;
            message["value"] = data;
            break;
        case MessageType::Event:
        case MessageType::ObjectSyncStart:
        case MessageType::ObjectSyncComplete:
            message["type"] = "Event";
            if (!object.empty()) message["object"] = object;
            message["name"] = name;
            if (type == MessageType::Event && !data.isNull()) message["data"] = data;
            if (type == MessageType::ObjectSyncStart)
                message["value"] = Variant(static_cast<long long>(base::Time::now().ms() / 1000));
            break;
    }
    return message;
}

Response Response::fromVariant(const Variant& message) {
    Response response(MessageType::Invalid, std::string(), std::string(), Variant(), 0);
    const Variant& type = message["type"];
    const std::string typeText = type.type() == Variant::Type::String ? type.string() : std::string();
    if (typeText == "Event") {
        response.data = memberValue(message, "data");
        response.object = memberText(message, "object");
        response.name = memberText(message, "name");
        response.type = response.name == "ObjectSyncComplete" ? MessageType::ObjectSyncComplete
                        : response.name == "ObjectSyncStart"  ? MessageType::ObjectSyncStart
                                                              : MessageType::Event;
    } else if (typeText == "PropertyUpdate") {
        response.data = memberValue(message, "properties");
        response.object = objectIfString(message);
        const Variant& sync = message["sync"];
        response.type = sync.type() == Variant::Type::Boolean && sync.boolean()
                            ? MessageType::ObjectSync
                            : MessageType::PropertiesUpdate;
    } else {
        // Replies and property values: their data and name under the keys of
        // their kind.
        static const struct {
            const char* type;
            const char* dataKey;
            const char* nameKey;
            MessageType messageType;
        } kinds[] = {{"Method", "returnValue", "method", MessageType::Method},
                     {"GetProperty", "value", "property", MessageType::GetProperty},
                     {"SetProperty", "value", "property", MessageType::SetProperty}};
        for (const auto& kind : kinds) {
            if (typeText != kind.type) continue;
            response.data = memberValue(message, kind.dataKey);
            response.object = objectIfString(message);
            response.name = memberText(message, kind.nameKey);
            response.type = kind.messageType;
        }
    }
    const Variant& time = message["time"];
    if (time.type() == Variant::Type::Integer) response.time = time.integer();
    return response;
}

}  // namespace zeq
}  // namespace quorvex
