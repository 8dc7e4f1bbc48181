#include "CurlError.h"

#include <gtest/gtest.h>

#include "HttpError.h"

namespace quorvex {
namespace net {
namespace {

TEST(CurlErrorTest, ShowsTheCodeOfTheFailedInterface) {
    struct Case {
        CurlError error;
        const char* text;
        const char* key;  // the one number of the Variant form
        int64_t value;
    } cases[] = {
        {CurlError(CURLE_OPERATION_TIMEDOUT), "ZVErr_CurlError:ecode=28", "ecode", 28},
        {CurlError(CURLM_BAD_EASY_HANDLE), "ZVErr_CurlError:mcode=2", "mcode", 2},
        {CurlError(CURLM_OK), "ZVErr_CurlError:ecode=0", "ecode", 0},
        {CurlError(CURLM_CALL_MULTI_PERFORM), "ZVErr_CurlError:mcode=-1", "mcode", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ZVErr_CurlError, c.error.code());
        EXPECT_EQ(c.text, c.error.toString());
        const base::Variant form = c.error.toVariant();
        EXPECT_EQ(2u, form.size()) << c.text;
        EXPECT_EQ("ZVErr_CurlError", form[ZVError::errorCodeKey].string());
        EXPECT_EQ(c.value, form[c.key].integer()) << c.text;
        const std::string other = c.key == CurlError::ecodeKey ? CurlError::mcodeKey : CurlError::ecodeKey;
        EXPECT_TRUE(form[other].isNull()) << c.text;
    }
}

TEST(HttpErrorTest, ShowsTheBareStatus) {
    const HttpError error(404);
    EXPECT_EQ(ZVErr_HTTPErrorCode, error.code());
    EXPECT_EQ("ZVErr_HTTPErrorCode:404", error.toString());
    const base::Variant form = error.toVariant();
    EXPECT_EQ(2u, form.size());
    EXPECT_EQ("ZVErr_HTTPErrorCode", form["errorcode"].string());
    EXPECT_EQ(404, form["httpcode"].integer());
    EXPECT_EQ(&HttpError::httpCodeKey(), &HttpError::httpCodeKey());
    EXPECT_EQ("httpcode", HttpError::httpCodeKey());
}

}  // namespace
}  // namespace net
}  // namespace quorvex
