#ifndef QUORVEX_BASE_STRCASECOMPARISONFUNC_H
#define QUORVEX_BASE_STRCASECOMPARISONFUNC_H

#include <strings.h>

#include <string>

namespace quorvex {
namespace base {

// The ordering of maps keyed by names that ignore letter case (HTTP header
// names): "Accept" and "accept" are one key, and keys iterate in ascending
// case-insensitive order.
struct StrCaseComparisonFunc {
    bool operator()(const std::string& a, const std::string& b) const {
        return strcasecmp(a.c_str(), b.c_str()) < 0;
    }
};

}  // namespace base
}  // namespace quorvex

#endif
