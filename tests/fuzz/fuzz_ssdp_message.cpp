// Feeds arbitrary bytes to the UPnP core's HTTP parser, as a request and as
// the answer to a search, whole and in two pieces at a split taken from the
// first byte: a message complete whole is complete in pieces too, and its
// entity and header values lie inside their buffers and end with a zero.
// Then the same bytes go through the SSDP intake as a datagram of either
// socket (with no device or control point registered, so its checks run and
// nothing is answered), and through the target and USN splitting.
#include <cstddef>
#include <cstdint>
#include <string>

#include <netinet/in.h>

#include "HttpParser.h"
#include "UpnpInternal.h"

using namespace quorvex::upnp;

namespace {

parse_status_t parse(bool request, const std::string& bytes, size_t split) {
    parser p;
    if (request)
        parser_request_init(&p);
    else
        parser_response_init(&p, HTTPMETHOD_GET);
    parse_status_t status = parser_append(&p, bytes.data(), split);
    if (status == PARSE_INCOMPLETE || status == PARSE_INCOMPLETE_ENTITY)
        status = parser_append(&p, bytes.data() + split, bytes.size() - split);
    if (status == PARSE_SUCCESS) {
        const httpmsg& msg = p.msg;
        if (msg.entity.length && (msg.entity.buf < msg.msg.buf ||
                                  msg.entity.buf + msg.entity.length > msg.msg.buf + msg.msg.length))
            __builtin_trap();
        for (httpheader* h = msg.headers; h; h = h->next)
            if (h->value.buf[h->value.length] != 0) __builtin_trap();
    }
    httpmsg_destroy(&p.msg);
    return status;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 2500) return 0;
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const size_t split = bytes.empty() ? 0 : data[0] % bytes.size();
    for (bool request : {true, false}) {
        const parse_status_t whole = parse(request, bytes, bytes.size());
        const parse_status_t pieces = parse(request, bytes, split);
        // A malformed first piece may fail before the second shows more.
        if (whole == PARSE_SUCCESS && pieces != PARSE_SUCCESS) __builtin_trap();
    }
    int age = 0;
    matchstr(bytes.data(), bytes.size(), "%imax-age = %d%0", &age);
    struct sockaddr_in from = {};
    from.sin_family = AF_INET;
    HandleSsdpDatagram(bytes.data(), bytes.size(), from, data[0] & 1);
    const std::string text(bytes.c_str());
    SsdpEvent event;
    ssdp_request_type(text.c_str(), &event);
    unique_service_name(text.c_str(), &event);
    return 0;
}
