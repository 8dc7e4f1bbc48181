#include "OpenSSLFailure.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>

namespace quorvex {
namespace crypto {
namespace {

// Leaves a real error on the queue: PEM text without any PEM block.
void failAPemRead() {
    BIO* bio = BIO_new_mem_buf("not pem", -1);
    ASSERT_EQ(nullptr, PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
    BIO_free(bio);
}

TEST(OpenSSLFailureTest, ReportHasFourLinesAndEmptiesTheQueue) {
    failAPemRead();
    const std::string report = openSSLFailureReport("PEM_read_bio_X509()", "src/file", 42, "load");
    EXPECT_EQ(0u, report.find("OpenSSL Error: src/file:42:load\n    'PEM_read_bio_X509()'\n"
                              "    OpenSSL Error Stack:\n        "))
        << report;
    EXPECT_NE(std::string::npos, report.find("no start line")) << report;
    EXPECT_EQ(0u, ERR_peek_error());
}

TEST(OpenSSLFailureTest, EmptyQueueGivesAnEmptyStackLine) {
    ERR_clear_error();
    EXPECT_EQ("OpenSSL Error: f:1:g\n    'call'\n    OpenSSL Error Stack:\n        \n",
              openSSLFailureReport("call", "f", 1, "g"));
}

TEST(OpenSSLFailureTest, NonFatalReportGoesToStandardErrorAndReturns) {
    testing::internal::CaptureStderr();
    ZV_OPENSSL_ERROR("d2i_X509()");
    const std::string written = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, written.find("OpenSSLFailureTest.cpp:")) << written;
    EXPECT_NE(std::string::npos, written.find("    'd2i_X509()'\n")) << written;
}

TEST(OpenSSLFailureDeathTest, FatalReportAborts) {
    EXPECT_DEATH(
        {
            failAPemRead();
            ZV_OPENSSL_FATAL("RAND_bytes");
        },
        "OpenSSL Error: .*OpenSSLFailureTest.cpp:[0-9]+:TestBody\n    'RAND_bytes'\n    OpenSSL Error "
        "Stack:\n "
        "       .*no start line");
}

}  // namespace
}  // namespace crypto
}  // namespace quorvex
