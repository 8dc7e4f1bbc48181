#ifndef QUORVEX_ZOKLOG_ERRORNAMES_H
#define QUORVEX_ZOKLOG_ERRORNAMES_H

#include <cstdint>
#include <string>

namespace quorvex {
namespace zoklog {

// The report name of a streaming-engine error code ("connectiontimeout" for
// -57). Codes without a name give the empty text; a code the table does not
// list also logs the warning "Unconverted AseErrorCode: %d".
std::string aseErrorName(int32_t code);

// The report name of a name-lookup error code ("timeout" for -53), "unknown"
// for codes the table does not list.
std::string dnsErrorName(int32_t code);

}  // namespace zoklog
}  // namespace quorvex

#endif
