#ifndef QUORVEX_CRYPTO_OPENSSLFAILURE_H
#define QUORVEX_CRYPTO_OPENSSLFAILURE_H

#include <string>

namespace quorvex {
namespace crypto {

// The report of a failed OpenSSL call: where it failed, what was called and
// OpenSSL's pending error queue (which the report empties), four lines:
//   OpenSSL Error: <file>:<line>:<function>
//       '<call>'
//       OpenSSL Error Stack:
//           <error queue text>
std::string openSSLFailureReport(const std::string& call, const char* file, int line, const char* function);

// Writes the report to standard error and aborts: for failures of OpenSSL
// itself (digests, signatures, memory, the random generator), after which
// nothing can go on. This is the one fatal OpenSSL report of the runtime,
// the random source's included: a caller that asks for the "fatal OpenSSL
// error report" (reportFatalOpenSSLError) means this function.
[[noreturn]] void reportOpenSSLFailure(const std::string& call, const char* file, int line,
                                       const char* function);

// The same report, written to standard error, and then back to the caller:
// for input from outside the process (key and certificate text) that does
// not parse, where the caller answers with no object instead.
void reportOpenSSLFailureAndReturn(const std::string& call, const char* file, int line, const char* function);

}  // namespace crypto
}  // namespace quorvex

// The calling file, line and function fill in the report.
#define ZV_OPENSSL_ERROR(call) \
    ::quorvex::crypto::reportOpenSSLFailureAndReturn((call), __FILE__, __LINE__, __func__)
#define ZV_OPENSSL_FATAL(call) ::quorvex::crypto::reportOpenSSLFailure((call), __FILE__, __LINE__, __func__)

#endif
