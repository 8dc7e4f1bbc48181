// Messages per second of the UPnP core's HTTP parser over a corpus of SSDP
// traffic (notifications, searches and answers, with folded and repeated
// headers) into its header table, against libhttp-parser filling the same
// table (one entry per name, repeats joined by ", ") in the same run.

#include <http_parser.h>
#include <strings.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "BenchTiming.h"
#include "HttpParser.h"

using namespace quorvex::upnp;

namespace {

const char* const kCorpus[] = {
    "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nCACHE-CONTROL: max-age=1800\r\n"
    "LOCATION: http://10.77.0.1:9080\r\nOPT: \"http://schemas.upnp.org/upnp/1/0/\"; ns=01\r\n"
    "01-NLS: 3f2e1a10-0e1d-11ef-8000-a1b2c3d4e5f6\r\nNT: upnp:rootdevice\r\nNTS: ssdp:alive\r\n"
    "SERVER: Linux/6.1, UPnP/1.0, Portable SDK for UPnP devices/1.6.13\r\nX-User-Agent: ZOKA TRELK\r\n"
    "X-Friendly-Name: V29obnppbW1lcg==\r\nUSN: uuid:tv-1::upnp:rootdevice\r\n\r\n",
    "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 2\r\n"
    "ST: urn:x-test:service:remote:1\r\n\r\n",
    "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nDATE: Sat, 19 Dec 2026 10:00:00 GMT\r\nEXT:\r\n"
    "LOCATION: http://10.77.0.1:9080\r\nSERVER: Linux/6.1, UPnP/1.0, x/1\r\n\tcontinued on a fold\r\n"
    "X-Thing: one\r\nX-Thing: two\r\nX-Thing: three\r\nST: urn:x-test:device:tv:1\r\n"
    "USN: uuid:tv-1::urn:x-test:device:tv:1\r\n\r\n",
};
constexpr int kMessages = sizeof(kCorpus) / sizeof(kCorpus[0]);

size_t parseOurs(const std::string& message) {
    parser p;
    if (message[0] == 'H')
        parser_response_init(&p, HTTPMETHOD_MSEARCH);
    else
        parser_request_init(&p);
    parser_append(&p, message.data(), message.size());
    size_t headers = 0;
    for (httpheader* h = p.msg.headers; h; h = h->next) ++headers;
    httpmsg_destroy(&p.msg);
    return headers;
}

struct Table {
    std::vector<std::pair<std::string, std::string>> headers;
    std::string field;
    bool inValue = false;
};

int onField(http_parser* parser, const char* at, size_t length) {
    Table& t = *static_cast<Table*>(parser->data);
    if (t.inValue) t.field.clear();
    t.inValue = false;
    t.field.append(at, length);
    return 0;
}

int onValue(http_parser* parser, const char* at, size_t length) {
    Table& t = *static_cast<Table*>(parser->data);
    if (!t.inValue) {
        t.inValue = true;
        for (auto& h : t.headers)
            if (strcasecmp(h.first.c_str(), t.field.c_str()) == 0) {
                h.second += ", ";
                h.second.append(at, length);
                return 0;
            }
        t.headers.emplace_back(t.field, std::string(at, length));
        return 0;
    }
    t.headers.back().second.append(at, length);
    return 0;
}

size_t parseReference(const std::string& message) {
    http_parser_settings settings;
    http_parser_settings_init(&settings);
    settings.on_header_field = onField;
    settings.on_header_value = onValue;
    Table table;
    http_parser parser;
    http_parser_init(&parser, message[0] == 'H' ? HTTP_RESPONSE : HTTP_REQUEST);
    parser.data = &table;
    http_parser_execute(&parser, &settings, message.data(), message.size());
    return table.headers.size();
}

}  // namespace

int main() {
    std::vector<std::string> corpus(kCorpus, kCorpus + kMessages);
    for (const std::string& m : corpus)
        if (parseOurs(m) != parseReference(m)) {
            fprintf(stderr, "the two parsers disagree on:\n%s", m.c_str());
            return 1;
        }
    size_t sink = 0;
    const long runs = 20000;
    const double ours = bestNsPerRun(runs, [&] {
        for (const std::string& m : corpus) sink += parseOurs(m);
    });
    const double reference = bestNsPerRun(runs, [&] {
        for (const std::string& m : corpus) sink += parseReference(m);
    });
    const double oursRate = 1e9 * kMessages / ours;
    const double referenceRate = 1e9 * kMessages / reference;
    printf(
        "ssdp_parse_bench: core parser %.0f messages/s, libhttp-parser %.0f messages/s, ratio %.2f (target "
        ">= 0.3)\n",
        oursRate, referenceRate, oursRate / referenceRate);
    return sink == 0;
}
