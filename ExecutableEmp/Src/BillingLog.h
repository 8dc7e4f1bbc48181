#ifndef PAYDOCK_BILLINGLOG_H
#define PAYDOCK_BILLINGLOG_H

#include "CQOXDebug.h"

// The module's log lines: module number 2, opened by the function and
// source line; failures stand out in colour.
namespace qox {
namespace billinglog {
constexpr unsigned MODULE = 2;
constexpr unsigned LEVEL_ERROR = 1;
constexpr unsigned LEVEL_INFO = 3;
}  // namespace billinglog
}  // namespace qox

#define BILLING_LOG(format, ...)                                                                             \
    ::qox::CQOXDebug::PrintLog(::qox::billinglog::MODULE, ::qox::billinglog::LEVEL_INFO, "[%s(%d)] " format, \
                               __FUNCTION__, __LINE__, ##__VA_ARGS__)
#define BILLING_ERR(format, ...)                                                                  \
    ::qox::CQOXDebug::PrintLog(::qox::billinglog::MODULE, ::qox::billinglog::LEVEL_ERROR,         \
                               "\33[1;31;42m [%s(%d)] " format "\33[0m ", __FUNCTION__, __LINE__, \
                               ##__VA_ARGS__)

#endif
