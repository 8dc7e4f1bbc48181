#include "OpenSSLFailure.h"

#include <openssl/bio.h>
#include <openssl/err.h>

#include <cstdio>
#include <cstdlib>

namespace quorvex {
namespace crypto {

namespace {

std::string drainErrorQueue() {
    std::string text;
    BIO* bio = BIO_new(BIO_s_mem());
    if (bio == nullptr) {
        ERR_clear_error();
        return text;
    }
    ERR_print_errors(bio);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    if (length > 0 && data != nullptr) text.assign(data, static_cast<size_t>(length));
    BIO_free(bio);
    return text;
}

}  // namespace

std::string openSSLFailureReport(const std::string& call, const char* file, int line, const char* function) {
    std::string report = "OpenSSL Error: ";
    report += file;
    report += ':';
    report += std::to_string(line);
    report += ':';
    report += function;
    report += "\n    '";
    report += call;
    report += "'\n    OpenSSL Error Stack:\n        ";
    report += drainErrorQueue();
    report += '\n';
    return report;
}

void reportOpenSSLFailureAndReturn(const std::string& call, const char* file, int line,
                                   const char* function) {
    const std::string report = openSSLFailureReport(call, file, line, function);
    std::fwrite(report.data(), 1, report.size(), stderr);
    std::fflush(stderr);
}

void reportOpenSSLFailure(const std::string& call, const char* file, int line, const char* function) {
    reportOpenSSLFailureAndReturn(call, file, line, function);
    std::abort();
}

}  // namespace crypto
}  // namespace quorvex
