#include "ZVError.h"

#include <gtest/gtest.h>

#include <memory>

namespace quorvex {
namespace {

using base::ASError;
using base::Variant;

TEST(ZVErrorTest, TextForms) {
    const struct {
        std::shared_ptr<ZVError> error;
        const char* text;
    } cases[] = {
        {std::make_shared<ZVError>(0xF0000004u), "ZVErr_NotFound"},
        {std::make_shared<ZVError>(0xF0000032u), ""},
        {std::make_shared<ZVErrorTimedOut>(0), "ZVErr_TimedOut:timeoutMS=0"},
        {std::make_shared<ZVErrorTimedOut>(1500), "ZVErr_TimedOut:timeoutMS=1500"},
        {std::make_shared<ZVErrorTimedOut>(0x80000000u), "ZVErr_TimedOut:timeoutMS=-2147483648"},
        {std::make_shared<SysError>(104), "ZVErr_SysError:errno=104"},
        {std::make_shared<SysError>(-1), "ZVErr_SysError:errno=-1"},
        {std::make_shared<ASError>(-42), "ZVErr_ASError:ascode=-42"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.text, c.error->toString());
}

TEST(ZVErrorTest, BaseTextFormCalledExplicitlyGivesTheBareName) {
    SysError error(104);
    EXPECT_EQ("ZVErr_SysError", error.ZVError::toString());
    const ZVError& asBase = error;
    EXPECT_EQ("ZVErr_SysError:errno=104", asBase.toString());
}

TEST(ZVErrorTest, VariantFormsHoldTheNameAndIntegerFields) {
    Variant bare = ZVError(0xF0000004u).toVariant();
    EXPECT_EQ(Variant::Type::StringMap, bare.type());
    EXPECT_EQ(1u, bare.size());
    EXPECT_EQ(Variant("ZVErr_NotFound"), bare[ZVError::errorCodeKey]);

    // An unknown code still has the entry, as an empty string.
    Variant unknown = ZVError(0xF0000032u).toVariant();
    EXPECT_EQ(Variant(""), unknown["errorcode"]);

    Variant timedOut = ZVErrorTimedOut(0x80000000u).toVariant();
    EXPECT_EQ(2u, timedOut.size());
    EXPECT_EQ(Variant("ZVErr_TimedOut"), timedOut["errorcode"]);
    EXPECT_EQ(Variant(int64_t(0x80000000u)), timedOut[ZVErrorTimedOut::timeoutKey]);  // not sign-extended

    Variant sys = SysError(-1).toVariant();
    EXPECT_EQ(Variant(int64_t(-1)), sys[SysError::errnoKey()]);
    EXPECT_EQ("errno", SysError::errnoKey());

    Variant as = ASError(-7).toVariant();
    EXPECT_EQ(Variant(int64_t(-7)), as[ASError::asCodeKey]);
    EXPECT_EQ("ascode", ASError::asCodeKey);
    EXPECT_EQ("timeoutMS", ZVErrorTimedOut::timeoutKey);
}

TEST(ZVErrorTest, JsonFormUsesTheVirtualVariantForm) {
    EXPECT_EQ("{\"errno\":104,\"errorcode\":\"ZVErr_SysError\"}", SysError(104).toJSON());
    EXPECT_EQ("{\"errorcode\":\"\"}", ZVError(2).toJSON());
}

}  // namespace
}  // namespace quorvex
