#include "ReportUrl.h"

namespace quorvex {
namespace zoklog {

std::string reportUrl(const std::string& url) {
    return url.substr(0, url.find_first_of("?#"));
}

}  // namespace zoklog
}  // namespace quorvex
