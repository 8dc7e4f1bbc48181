#ifndef PAYDOCK_BILLINGSETTINGS_H
#define PAYDOCK_BILLINGSETTINGS_H

#include <string>

namespace qox {

// The module's deployment settings: gateway addresses, the client key's
// pass phrase, the gateway token pairs and the time servers. None is
// compiled in: they come from one JSON object of texts in FILE, which is
// believed only when it is a regular file of the program's user with mode
// 0600 (it holds secrets). Each read takes the file as it is then; a
// missing, refused or unreadable file gives empty settings and one error
// line.
//
//   {"productionUrl": "https://…", "productionUrl2": "https://…",
//    "sandboxUrl": "https://…", "keyPassphrase": "…",
//    "sandboxTokenKey": "…", "sandboxTokenSecret": "…",
//    "productionTokenKey1": "…", "productionTokenSecret1": "…",
//    "productionTokenKey2": "…", "productionTokenSecret2": "…",
//    "timeWebServer1": "host", "timeWebServer2": "host", "timeNtpServer": "host"}
struct BillingSettings {
    static constexpr const char* FILE = "/mtd_down/doro/paydock/paydock.json";

    std::string productionUrl;
    std::string productionUrl2;
    std::string sandboxUrl;
    std::string keyPassphrase;
    std::string sandboxTokenKey;
    std::string sandboxTokenSecret;
    std::string productionTokenKey1;
    std::string productionTokenSecret1;
    std::string productionTokenKey2;
    std::string productionTokenSecret2;
    std::string timeWebServer1;
    std::string timeWebServer2;
    std::string timeNtpServer;

    // Any thread.
    static BillingSettings load(const std::string& path = FILE);
};

}  // namespace qox

#endif
