// The query of an "/eventsource" request as the stream reads it: its
// object filter (pieces cut at "|" and ",", "-" for an exclusion), its
// name and "pretty". No piece holds a separator, there are no more pieces
// than bytes of the query and one, and the filter decides any path.
#include <cstddef>
#include <cstdint>
#include <string>

#include "BridgeRequest.h"
#include "EventSourceEventConnection.h"

using namespace quorvex::application::http;

namespace {

// A request with no client behind it: the stream only reads its query.
class NoClient : public BridgeRequest {
public:
    const std::string& method() const override { return m_text; }
    const std::string& path() const override { return m_text; }
    const std::string* query() const override { return nullptr; }
    const char* header(const char*) const override { return nullptr; }
    const quorvex::net::HeaderFields& headers() const override { return m_headers; }
    uint32_t remoteIp() const override { return 0; }
    int serverPort() const override { return 0; }
    int read(void*, size_t) override { return -1; }
    int write(const void*, size_t) override { return -1; }
    int socket() const override { return -1; }

private:
    const std::string m_text;
    const quorvex::net::HeaderFields m_headers{};
};

bool hasSeparator(const std::string& piece) {
    return piece.find_first_of("|,") != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string query(reinterpret_cast<const char*>(data), size);
    NoClient client;
    EventSourceEventConnection stream(&client, &query);
    const size_t pieces = stream.includeFilter().size() + stream.excludeFilter().size();
    if (pieces > query.size() + 1) __builtin_trap();
    for (const std::string& piece : stream.includeFilter())
        if (hasSeparator(piece)) __builtin_trap();
    for (const std::string& piece : stream.excludeFilter())
        if (hasSeparator(piece)) __builtin_trap();
    for (const std::string& piece : stream.includeFilter()) stream.admits(piece + ".child");
    stream.admits(query);
    return 0;
}
