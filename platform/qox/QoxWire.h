#ifndef QOX_QOXWIRE_H
#define QOX_QOXWIRE_H

#include <cstdint>
#include <string>
#include <vector>

namespace qox {

// The framing between plug-in clients and the process hosting the plug-ins:
// one message is a little-endian 32-bit body length, then the body, a row
// of fields each as a 32-bit length and its bytes. Fields are binary-safe.
//   client -> host: "open" name version alias | "exec" command p1..pn
//   host -> client: "reply" text | "event" type p1 p2
namespace wire {

// Messages above this are refused on both sides.
constexpr uint32_t MAX_MESSAGE = 64u * 1024 * 1024;

std::string encodeFields(const std::vector<std::string>& fields);
// The size of the body encodeFields makes.
size_t bodySize(const std::vector<std::string>& fields);
// False for a body that does not split exactly into fields.
bool decodeFields(const std::string& body, std::vector<std::string>& fields);

// Blocking, whole-message I/O on a stream socket; false on a closed or
// broken link or an oversized message.
bool sendMessage(int fd, const std::vector<std::string>& fields);
bool receiveMessage(int fd, std::vector<std::string>& fields);

}  // namespace wire
}  // namespace qox

#endif
