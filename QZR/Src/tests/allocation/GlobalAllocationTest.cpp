#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <new>

namespace {

// Called through a volatile pointer so that the compiler cannot reason
// about the size it allocates.
void* (*volatile g_plainNew)(std::size_t) = &::operator new;
void* (*volatile g_arrayNew)(std::size_t) = &::operator new[];

TEST(GlobalAllocation, ImpossibleSizesGiveNullInsteadOfThrowing) {
    const std::size_t impossible = std::numeric_limits<std::size_t>::max() / 2;
    void* plain = nullptr;
    void* array = nullptr;
    EXPECT_NO_THROW(plain = g_plainNew(impossible));
    EXPECT_NO_THROW(array = g_arrayNew(impossible));
    EXPECT_EQ(plain, nullptr);
    EXPECT_EQ(array, nullptr);
    EXPECT_EQ(::operator new(impossible, std::nothrow), nullptr);
    EXPECT_EQ(::operator new[](impossible, std::nothrow), nullptr);
}

struct Big {
    char bytes[1 << 20];
};

TEST(GlobalAllocation, CallersNullChecksSurviveCompilation) {
    // With -fcheck-new the compiler keeps the test of new's result: a failing
    // array new of objects yields null here instead of a crash.
    volatile std::size_t count = std::numeric_limits<std::size_t>::max() / sizeof(Big) / 2;
    Big* objects = new (std::nothrow) Big[count];
    EXPECT_EQ(objects, nullptr);
    delete[] objects;
}

TEST(GlobalAllocation, DeleteOfNullDoesNothing) {
    ::operator delete(nullptr);
    ::operator delete[](nullptr);
    ::operator delete(nullptr, std::nothrow);
    ::operator delete[](nullptr, std::nothrow);
    int* value = new int(7);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(*value, 7);
    delete value;
}

}  // namespace
