#include "ZVErr.h"

#include <gtest/gtest.h>

#include "Variant.h"
#include "ZVError.h"

namespace quorvex {
namespace {

using base::Variant;

TEST(ZVErrTest, DefaultIsOk) {
    ZVErr result;
    EXPECT_TRUE(result.ok());
    EXPECT_EQ(ZVErr_OK, result.code());
    EXPECT_TRUE(result.contains(ZVErr_OK));
    EXPECT_EQ("(ZVErr_OK)", result.toString());
    EXPECT_EQ("[{\"errorcode\":\"ZVErr_OK\"}]", result.toJSON());
}

TEST(ZVErrTest, PushOnOkOnlyStoresTheCode) {
    ZVErr result;
    result.push(ZVErr_NotFound);
    EXPECT_FALSE(result.ok());
    EXPECT_TRUE(result.stack().empty());
    EXPECT_EQ(ZVErr_NotFound, result.code());
    EXPECT_FALSE(result.contains(ZVErr_OK));
    // find on a bare code makes a new object at every call.
    std::shared_ptr<ZVError> first = result.find(ZVErr_NotFound);
    ASSERT_TRUE(first);
    EXPECT_EQ(ZVErr_NotFound, first->code());
    EXPECT_NE(first, result.find(ZVErr_NotFound));
    EXPECT_FALSE(result.find(ZVErr_Bad));
}

TEST(ZVErrTest, SecondPushStacksBothCodes) {
    ZVErr result(ZVErr_NotFound);
    result.push(ZVErr_TimedOut);
    ASSERT_EQ(2u, result.stack().size());
    EXPECT_EQ(ZVErr_NotFound, result.stack()[0]->code());
    EXPECT_EQ(ZVErr_TimedOut, result.code());
    EXPECT_EQ("(ZVErr_TimedOut),(ZVErr_NotFound)", result.toString());
    Variant forms = result.toVariant();
    ASSERT_EQ(Variant::Type::Array, forms.type());
    ASSERT_EQ(2u, forms.size());
    EXPECT_EQ(Variant("ZVErr_TimedOut"), forms[0u]["errorcode"]);
    EXPECT_EQ(Variant("ZVErr_NotFound"), forms[1u]["errorcode"]);
    result.push(ZVErr_TimedOut);  // the same code twice gives two entries
    EXPECT_EQ(3u, result.stack().size());
}

TEST(ZVErrTest, PushErrorKeepsTheOwnCode) {
    ZVErr onOk;
    onOk.pushError(new ZVErrorTimedOut(250));
    EXPECT_FALSE(onOk.ok());
    EXPECT_EQ(1u, onOk.stack().size());
    EXPECT_EQ(ZVErr_TimedOut, onOk.code());
    EXPECT_FALSE(onOk.contains(ZVErr_OK));
    EXPECT_EQ("(ZVErr_TimedOut:timeoutMS=250)", onOk.toString());
    EXPECT_EQ("[{\"errorcode\":\"ZVErr_TimedOut\",\"timeoutMS\":250}]", onOk.toJSON());

    ZVErr onCode(ZVErr_IOError);
    auto shared = std::make_shared<SysError>(5);
    onCode.pushError(shared);
    ASSERT_EQ(2u, onCode.stack().size());
    EXPECT_EQ(shared, onCode.stack()[1]);
    EXPECT_EQ(shared, onCode.find(ZVErr_SysError));
    EXPECT_TRUE(onCode.contains(ZVErr_IOError));
    EXPECT_EQ("(ZVErr_SysError:errno=5),(ZVErr_IOError)", onCode.toString());
}

TEST(ZVErrTest, ZeroIsNotSuccess) {
    ZVErr zero(0);
    EXPECT_FALSE(zero.ok());
    zero.push(ZVErr_Bad);
    ASSERT_EQ(2u, zero.stack().size());
    EXPECT_EQ(0u, zero.stack()[0]->code());
}

TEST(ZVErrTest, StackedQueriesIgnoreTheOwnCode) {
    ZVErr result(ZVErr_NotFound);
    result.push(ZVErr_Bad);
    result.push(ZVErr_NotFound);
    // The topmost carrier of a code is found.
    EXPECT_EQ(result.stack()[2], result.find(ZVErr_NotFound));
    ZVErr detailOnly;
    detailOnly.pushError(new ZVError(ZVErr_Bad));
    EXPECT_FALSE(detailOnly.contains(ZVErr_OK));  // the own code is still OK but not consulted
    EXPECT_FALSE(detailOnly.find(ZVErr_OK));
}

TEST(ZVErrTest, UnnamedCodes) {
    EXPECT_EQ("()", ZVErr(0xF0000032u).toString());
    EXPECT_EQ("[{\"errorcode\":\"\"}]", ZVErr(0xF0000032u).toJSON());
}

TEST(ZVErrTest, EqualityComparesIdentityOfDetails) {
    EXPECT_EQ(ZVErr(ZVErr_Bad), ZVErr(ZVErr_Bad));
    EXPECT_NE(ZVErr(ZVErr_Bad), ZVErr(ZVErr_NotFound));
    ZVErr a(ZVErr_Bad), b(ZVErr_Bad);
    a.push(ZVErr_TimedOut);
    b.push(ZVErr_TimedOut);
    EXPECT_NE(a, b);  // same codes, different objects
    ZVErr copy = a;
    EXPECT_EQ(a, copy);
    EXPECT_EQ(a.stack()[1], copy.stack()[1]);
    const ZVErr& self = copy;
    copy = self;
    EXPECT_EQ(a, copy);
    copy = ZVErr();
    EXPECT_TRUE(copy.ok());
    EXPECT_EQ(2u, a.stack().size());
}

}  // namespace
}  // namespace quorvex
