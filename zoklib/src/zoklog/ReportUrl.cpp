#include "ReportUrl.h"

namespace quorvex {
namespace zoklog {

std::string reportUrl(const std::string& url) {
    std::string cut = url.substr(0, url.find_first_of("?#"));
    const size_t scheme = cut.find("://");
    if (scheme == std::string::npos) return cut;
    const size_t authority = scheme + 3;
    const size_t path = cut.find('/', authority);
    const size_t at = cut.rfind('@', path == std::string::npos ? std::string::npos : path);
    if (at != std::string::npos && at >= authority) cut.erase(authority, at + 1 - authority);
    return cut;
}

}  // namespace zoklog
}  // namespace quorvex
