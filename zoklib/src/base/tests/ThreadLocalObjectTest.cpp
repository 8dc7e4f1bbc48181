#include "ThreadLocalObject.h"

#include <gtest/gtest.h>

#include <atomic>

#include "FunctionThread.h"

namespace quorvex {
namespace base {
namespace {

std::atomic<int> destroyed(0);

class Counted : public ThreadLocalObject {
public:
    ~Counted() override { ++destroyed; }
};

TEST(ThreadLocalObjectTest, SetReplacesAndReleases) {
    destroyed = 0;
    EXPECT_EQ(nullptr, ThreadLocalObject::get("test.unset"));
    Counted* first = new Counted;
    EXPECT_EQ(first, ThreadLocalObject::set("test.object", first));
    EXPECT_EQ(first, ThreadLocalObject::get("test.object"));
    Counted* second = new Counted;
    ThreadLocalObject::set("test.object", second);
    EXPECT_EQ(1, destroyed.load());
    EXPECT_EQ(second, ThreadLocalObject::get("test.object"));
    EXPECT_EQ(nullptr, ThreadLocalObject::set("test.object", nullptr));
    EXPECT_EQ(2, destroyed.load());
    EXPECT_EQ(nullptr, ThreadLocalObject::get("test.object"));
}

TEST(ThreadLocalObjectTest, EachThreadHasItsOwnTableDestroyedWithIt) {
    destroyed = 0;
    Counted* mine = new Counted;
    ThreadLocalObject::set("test.object", mine);
    ThreadLocalObject* seenThere = mine;
    FunctionThread other([&] {
        seenThere = ThreadLocalObject::get("test.object");
        ThreadLocalObject::set("test.object", new Counted);
        ThreadLocalObject::set("test.other", new Counted);
    });
    other.Start();
    other.Wait(Time(0));
    EXPECT_EQ(nullptr, seenThere);
    EXPECT_EQ(2, destroyed.load());
    EXPECT_EQ(mine, ThreadLocalObject::get("test.object"));
    ThreadLocalObject::set("test.object", nullptr);
    EXPECT_EQ(3, destroyed.load());
}

}  // namespace
}  // namespace base
}  // namespace quorvex
