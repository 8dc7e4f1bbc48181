#ifndef QUORVEX_NET_HTTPHEADERMAP_H
#define QUORVEX_NET_HTTPHEADERMAP_H

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "StrCaseComparisonFunc.h"

namespace quorvex {
namespace net {

// Header fields to send: names are unique regardless of letter case and go
// out in ascending case-insensitive order.
typedef std::map<std::string, std::string, base::StrCaseComparisonFunc> HttpHeaderMap;

// Header fields received, in arrival order, duplicates included.
typedef std::vector<std::pair<std::string, std::string>> HttpHeaderList;

}  // namespace net
}  // namespace quorvex

#endif
