#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <vector>

#include "IVKCallbackHandler.h"
#include "QzrTestSupport.h"

namespace {

// Keeps the order of calls across several callbacks and can act during one.
class ListeningCallback : public IVKCallback {
public:
    ListeningCallback(std::vector<ListeningCallback*>& calls) : m_calls(calls) {}
    int OnCallback(int event, void* param1, void*, void*) override {
        m_calls.push_back(this);
        lastEvent = event;
        lastParam = param1;
        mutexHeld = pthread_mutex_trylock(&m_mutex) == EBUSY;
        if (during) during();
        return 0;
    }
    std::function<void()> during;
    int lastEvent = 0;
    void* lastParam = nullptr;
    bool mutexHeld = false;

private:
    std::vector<ListeningCallback*>& m_calls;
};

class IVKCallbackHandlerTest : public testing::Test {
protected:
    void SetUp() override {
        qzrtest::StartLibrary();
        ASSERT_EQ(registry.Create(), 0);
        for (int i = 0; i < 4; ++i) callbacks.push_back(std::make_unique<ListeningCallback>(calls));
        // Registered in reverse, called by ascending address.
        for (int i = 3; i >= 0; --i) registry.RegisterCallback(callbacks[i].get());
        std::sort(callbacks.begin(), callbacks.end());
    }
    void TearDown() override { registry.Destroy(); }
    std::vector<ListeningCallback*> Expected(std::initializer_list<int> indexes) {
        std::vector<ListeningCallback*> expected;
        for (int index : indexes) expected.push_back(callbacks[index].get());
        return expected;
    }

    IVKCallbackHandler registry;
    std::vector<ListeningCallback*> calls;
    std::vector<std::unique_ptr<ListeningCallback>> callbacks;
};

TEST_F(IVKCallbackHandlerTest, CallsEachCallbackOnceInAddressOrderWithItsMutexHeld) {
    registry.RegisterCallback(callbacks[2].get());  // a second time: still one entry
    int record = 0;
    registry.ExecuteCallback(11, &record, nullptr, nullptr);
    EXPECT_EQ(calls, Expected({0, 1, 2, 3}));
    for (auto& callback : callbacks) {
        EXPECT_EQ(callback->lastEvent, 11);
        EXPECT_EQ(callback->lastParam, &record);
        EXPECT_TRUE(callback->mutexHeld);
        EXPECT_EQ(pthread_mutex_trylock(&callback->m_mutex), 0) << "released after the call";
        pthread_mutex_unlock(&callback->m_mutex);
    }
    registry.UnregisterCallback(callbacks[2].get());
    calls.clear();
    registry.ExecuteCallback(12, nullptr, nullptr, nullptr);
    EXPECT_EQ(calls, Expected({0, 1, 3}));
}

TEST_F(IVKCallbackHandlerTest, ChangesMadeByACallbackDuringThePassTakeEffectAtOnce) {
    struct Case {
        const char* name;
        std::function<void(IVKCallbackHandler&, std::vector<std::unique_ptr<ListeningCallback>>&)> during;
        std::vector<int> called;
    } cases[] = {
        {"unregisters itself", [](auto& r, auto& c) { r.UnregisterCallback(c[1].get()); }, {0, 1, 2, 3}},
        {"unregisters a later one", [](auto& r, auto& c) { r.UnregisterCallback(c[3].get()); }, {0, 1, 2}},
        {"unregisters an earlier one",
         [](auto& r, auto& c) { r.UnregisterCallback(c[0].get()); },
         {0, 1, 2, 3}},
        {"unregisters every one",
         [](auto& r, auto& c) {
             for (auto& callback : c) r.UnregisterCallback(callback.get());
         },
         {0, 1}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        for (auto& callback : callbacks) registry.RegisterCallback(callback.get());
        calls.clear();
        callbacks[1]->during = [&] { test.during(registry, callbacks); };
        registry.ExecuteCallback(11, nullptr, nullptr, nullptr);
        callbacks[1]->during = nullptr;
        std::vector<ListeningCallback*> expected;
        for (int index : test.called) expected.push_back(callbacks[index].get());
        EXPECT_EQ(calls, expected);
    }
}

}  // namespace
