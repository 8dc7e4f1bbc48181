// Reads a bridge message from arbitrary JSON text, as the client side of
// the local bridge does, and checks that the response it gives is one of
// the kinds a message can carry and keeps its kind through its own message
// map.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "Response.h"
#include "SecretMembers.h"
#include "Variant.h"

using quorvex::base::Variant;
using quorvex::zeq::MessageType;
using quorvex::zeq::Response;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    const Variant message = Variant::fromJSON(in);
    const Response response = Response::fromVariant(message);
    if (response.type == MessageType::Constructor || static_cast<int>(response.type) < 0 ||
        static_cast<int>(response.type) > 9)
        __builtin_trap();
    if (response.type == MessageType::Invalid && (!response.object.empty() || !response.name.empty()))
        __builtin_trap();
    const Response again = Response::fromVariant(response.toVariant());
    if (response.type != MessageType::Invalid && again.type != response.type) __builtin_trap();
    if (again.time != response.time) __builtin_trap();
    quorvex::zeq::SecretMembers::maskedJson(message);
    return 0;
}
