#ifndef QUORVEX_ZOKLOG_REPORTURL_H
#define QUORVEX_ZOKLOG_REPORTURL_H

#include <string>

namespace quorvex {
namespace zoklog {

// The URL as reports and log lines may carry it: cut at the first '?' or
// '#', so that the signed tokens content URLs carry in their query never
// leave the device, and without user information ("user:password@").
std::string reportUrl(const std::string& url);

}  // namespace zoklog
}  // namespace quorvex

#endif
