#include "CurlResultCodes.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "CurlError.h"
#include "ZVError.h"

namespace quorvex {
namespace net {
namespace {

// The codes of an outcome from the top down, as "(name)" texts joined.
std::string codes(const ZVErr& error) {
    return error.toString();
}

TEST(CurlResultCodesTest, StreamOutcomeOfEachResult) {
    struct Case {
        CURLcode result;
        const char* outcome;
    } cases[] = {
        {CURLE_UNSUPPORTED_PROTOCOL, "(ZVErr_BadParameter),(ZVErr_CurlError:ecode=1)"},
        {CURLE_URL_MALFORMAT, "(ZVErr_BadParameter),(ZVErr_CurlError:ecode=3)"},
        {CURLE_COULDNT_RESOLVE_HOST, "(ZVErr_NetworkError),(ZVErr_NotFound),(ZVErr_CurlError:ecode=6)"},
        {CURLE_PARTIAL_FILE, "(ZVErr_NetworkError),(ZVErr_ConnReset),(ZVErr_CurlError:ecode=18)"},
        {CURLE_OUT_OF_MEMORY, "(ZVErr_NetworkError),(ZVErr_Internal),(ZVErr_CurlError:ecode=27)"},
        {CURLE_SSL_CACERT_BADFILE, "(ZVErr_NetworkError),(ZVErr_Internal),(ZVErr_CurlError:ecode=77)"},
        {CURLE_OPERATION_TIMEDOUT,
         "(ZVErr_NetworkError),(ZVErr_TimedOut:timeoutMS=1500),(ZVErr_CurlError:ecode=28)"},
        {CURLE_SSL_CONNECT_ERROR, "(ZVErr_NetworkError),(ZVErr_SSLFailure),(ZVErr_CurlError:ecode=35)"},
        // A bad chain and a wrong host name both come as 60 now; 51 is unused.
        {CURLE_PEER_FAILED_VERIFICATION,
         "(ZVErr_NetworkError),(ZVErr_SSLUntrusted),(ZVErr_CurlError:ecode=60)"},
        {CURLE_OBSOLETE51, "(ZVErr_NetworkError),(ZVErr_SSLUntrusted),(ZVErr_CurlError:ecode=51)"},
        {CURLE_SSL_ISSUER_ERROR, "(ZVErr_NetworkError),(ZVErr_SSLUntrusted),(ZVErr_CurlError:ecode=83)"},
        {CURLE_GOT_NOTHING, "(ZVErr_NetworkError),(ZVErr_CurlError:ecode=52)"},
        {CURLE_SEND_ERROR, "(ZVErr_NetworkError),(ZVErr_ConnReset),(ZVErr_CurlError:ecode=55)"},
        {CURLE_RECV_ERROR, "(ZVErr_NetworkError),(ZVErr_ConnReset),(ZVErr_CurlError:ecode=56)"},
        // Later TLS results have no row of their own.
        {CURLE_SSL_PINNEDPUBKEYNOTMATCH, "(ZVErr_Bad),(ZVErr_CurlError:ecode=90)"},
        {CURLE_SSL_CLIENTCERT, "(ZVErr_Bad),(ZVErr_CurlError:ecode=98)"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.outcome, codes(curlTransferError(c.result, CURLE_OK, 0, 1500)));
}

TEST(CurlResultCodesTest, FailedConnectFollowsTheSystemError) {
    struct Case {
        CURLcode query;
        long osErrno;
        const char* outcome;
    } cases[] = {
        {CURLE_BAD_FUNCTION_ARGUMENT, ECONNREFUSED, "(ZVErr_Internal),(ZVErr_CurlError:ecode=43)"},
        {CURLE_OK, 0, "(ZVErr_NetworkError)"},
        {CURLE_OK, EINTR, "(ZVErr_NetworkError),(ZVErr_Interrupted),(ZVErr_SysError:errno=4)"},
        {CURLE_OK, ENETUNREACH, "(ZVErr_NetworkError),(ZVErr_HostUnreachable),(ZVErr_SysError:errno=101)"},
        {CURLE_OK, EHOSTUNREACH, "(ZVErr_NetworkError),(ZVErr_HostUnreachable),(ZVErr_SysError:errno=113)"},
        {CURLE_OK, ECONNRESET, "(ZVErr_NetworkError),(ZVErr_ConnReset),(ZVErr_SysError:errno=104)"},
        {CURLE_OK, ETIMEDOUT, "(ZVErr_NetworkError),(ZVErr_TimedOut:timeoutMS=7),(ZVErr_SysError:errno=110)"},
        {CURLE_OK, ECONNREFUSED, "(ZVErr_NetworkError),(ZVErr_ConnRefused),(ZVErr_SysError:errno=111)"},
        {CURLE_OK, EINPROGRESS, "(ZVErr_NetworkError),(ZVErr_ConnRefused),(ZVErr_SysError:errno=115)"},
        {CURLE_OK, EACCES, "(ZVErr_NetworkError),(ZVErr_Internal),(ZVErr_SysError:errno=13)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.outcome, codes(curlTransferError(CURLE_COULDNT_CONNECT, c.query, c.osErrno, 7)))
            << c.osErrno;
}

TEST(CurlResultCodesTest, EngineCodeOfEachResult) {
    struct Case {
        CURLcode result;
        AseErrorCode code;
    } cases[] = {
        {CURLE_OK, 0},
        {CURLE_UNSUPPORTED_PROTOCOL, -81},
        {CURLE_URL_MALFORMAT, -81},
        {CURLE_COULDNT_CONNECT, -81},
        {CURLE_PARTIAL_FILE, -81},
        {CURLE_BAD_FUNCTION_ARGUMENT, -81},
        {CURLE_GOT_NOTHING, -81},
        {CURLE_SEND_ERROR, -81},
        {CURLE_RECV_ERROR, -81},
        {CURLE_COULDNT_RESOLVE_PROXY, -52},
        {CURLE_COULDNT_RESOLVE_HOST, -52},
        {CURLE_OPERATION_TIMEDOUT, -13},
        {CURLE_SSL_CONNECT_ERROR, -86},
        {CURLE_OBSOLETE51, -86},
        {CURLE_SSL_ENGINE_NOTFOUND, -86},
        {CURLE_SSL_ENGINE_SETFAILED, -86},
        {CURLE_SSL_CERTPROBLEM, -86},
        {CURLE_SSL_CIPHER, -86},
        {CURLE_PEER_FAILED_VERIFICATION, -86},
        {CURLE_SSL_ENGINE_INITFAILED, -86},
        {CURLE_SSL_CACERT_BADFILE, -86},
        {CURLE_SSL_ISSUER_ERROR, -86},
        {CURLE_WRITE_ERROR, -1},
        {CURLE_TOO_MANY_REDIRECTS, -1},
        {CURLE_SSL_PINNEDPUBKEYNOTMATCH, -1},
        {CURLE_SSL_INVALIDCERTSTATUS, -1},
        {CURLE_UNRECOVERABLE_POLL, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(c.code, curlCodeToEngineError(c.result)) << c.result;
}

}  // namespace
}  // namespace net
}  // namespace quorvex
