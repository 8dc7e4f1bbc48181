#include <gtest/gtest.h>

#include <memory>

#include "IVKEventHandler.h"
#include "NoticeRecorder.h"

namespace {

using ivktest::NoticeRecorder;

class IVKEventHandlerTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(publisher.Create(), 0); }
    void TearDown() override { publisher.Destroy(); }
    IVKEventHandler publisher;
};

TEST_F(IVKEventHandlerTest, SynchronousSendReturnsOnceEverySubscriberHandledItOnce) {
    NoticeRecorder first, second;
    ASSERT_TRUE(first.Start("first"));
    ASSERT_TRUE(second.Start("second"));
    first.Subscribe(publisher);
    first.Subscribe(publisher);  // the same pairs again: still one subscription each
    second.Subscribe(publisher);

    _IVKDetailDevInfo record{};
    strcpy(record.uid, "USB\\VID_046d\\PID_c21d\\-/0");
    record.status = IVK_STATUS_CONNECTED;
    publisher.SendEventSync(IVK_EVENT_CONNECTED, &record, nullptr);
    // No wait: both handled it before the send returned, while the record
    // was still valid.
    record.status = 0;
    ASSERT_EQ(first.notices().size(), 1u);
    ASSERT_EQ(second.notices().size(), 1u);
    EXPECT_EQ(first.notices()[0].uid, record.uid);
    EXPECT_EQ(first.notices()[0].status, IVK_STATUS_CONNECTED);
    EXPECT_EQ(first.notices()[0].type, static_cast<unsigned long>(IVK_EVENT_CONNECTED));

    PTEvent leave{};
    leave.handler = &first;
    leave.type = IVK_EVENT_DISCONNECTED;
    publisher.UnsubscribeEvent(&leave);
    publisher.SendEventSync(IVK_EVENT_DISCONNECTED, &record, nullptr);
    EXPECT_EQ(first.notices().size(), 1u);
    EXPECT_EQ(second.notices().size(), 2u);
    publisher.SendEvent(IVK_EVENT_NOTIFY, &record, nullptr);
    EXPECT_TRUE(first.WaitCount(2));
    EXPECT_TRUE(second.WaitCount(3));
}

TEST_F(IVKEventHandlerTest, ASubscriberWhoseTaskIsGoneIsDroppedAndTheOthersStillReceive) {
    NoticeRecorder survivor;
    ASSERT_TRUE(survivor.Start("survivor"));
    {
        auto gone = std::make_unique<NoticeRecorder>();
        ASSERT_TRUE(gone->Start("gone"));
        gone->Subscribe(publisher);
        survivor.Subscribe(publisher);
        gone->Stop();
    }
    // Its memory may hold anything now: the send must not reach it.
    _IVKDetailDevInfo record{};
    for (int i = 0; i < 2; ++i) publisher.SendEventSync(IVK_EVENT_CONNECTED, &record, nullptr);
    EXPECT_EQ(survivor.notices().size(), 2u);
}

}  // namespace
