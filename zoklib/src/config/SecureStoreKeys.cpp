#include "SecureStoreKeys.h"

namespace quorvex {
namespace config {

std::string secureStoreKeyName(unsigned index) {
    static const char* const names[] = {
        "DevAccts",
        "MC/SDS",
        "MC/PDR",
        "MC/PFR",
        "MC/LNC",
        "PD",
        "PDQ",
        "Storage",
        "AppTS",
        "CERT/enable",
        "CERT/permWin",
        "CERT/vccFlush",
        "CERT/VCC",
        "CERT/CEC",
        "",
        "UI/ver",
        "UI/cks",
        "UI/C/VCC",
        "UI/C/CEC",
        "CriticalErrors",
        "BOOT/zokStarted",
        "ServerTime",
        "DomainNameCache",
        "NET/IpConnParas",
        "BOOT/crashCount",
        "BOOT/upTime",
    };
    return index < sizeof names / sizeof names[0] ? names[index] : "";
}

std::string secureStoreAccountKeyName(unsigned index) {
    static const char* const names[] = {"N/cTckt", "N/cTcktExp", "QvrxID", "SQvrxID", "UI/lang"};
    return index < sizeof names / sizeof names[0] ? names[index] : "";
}

}  // namespace config
}  // namespace quorvex
