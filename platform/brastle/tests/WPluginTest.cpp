#include "WPlugin.h"

#include <gtest/gtest.h>

#include <cstring>

namespace brastletest {
namespace {

// The slot of a virtual member in the table (Itanium C++ ABI: a pointer to
// a virtual member holds 1 + its byte offset in the table).
template <class F>
long slotOf(F member) {
    struct Raw {
        uintptr_t pointer;
        ptrdiff_t adjust;
    } raw;
    static_assert(sizeof(member) == sizeof(raw), "Itanium member pointers");
    std::memcpy(&raw, &member, sizeof raw);
    return static_cast<long>((raw.pointer - 1) / sizeof(void*));
}

TEST(WPluginTest, TheSharingOperationsKeepTheFrameworksSlotOrder) {
    using O = W::WVelbrookOAI;
    EXPECT_EQ(slotOf(&O::isValid), 0);
    EXPECT_EQ(slotOf(&O::login), 3);
    EXPECT_EQ(slotOf(&O::logout), 4);
    EXPECT_EQ(slotOf(&O::retrieveExceptions), 5);
    EXPECT_EQ(slotOf(&O::resolveException), 6);
    EXPECT_EQ(slotOf(&O::registerVB), 7);
    EXPECT_EQ(slotOf(&O::unregisterVB), 8);
    EXPECT_EQ(slotOf(&O::authVB), 9);
    EXPECT_EQ(slotOf(&O::retrieveGroupList), 10);
    EXPECT_EQ(slotOf(&O::createGroup), 11);
    EXPECT_EQ(slotOf(&O::deleteGroup), 12);
    EXPECT_EQ(slotOf(&O::retrieveGroupFeeds), 13);
    EXPECT_EQ(slotOf(&O::retrieveGroupGallery), 14);
    EXPECT_EQ(slotOf(&O::createContent), 15);
    EXPECT_EQ(slotOf(&O::deleteContent), 16);
    EXPECT_EQ(slotOf(&O::updateContent), 17);
    EXPECT_EQ(slotOf(&O::viewContent), 18);
    EXPECT_EQ(slotOf(&O::retrieveComments), 19);
    EXPECT_EQ(slotOf(&O::createComment), 20);
    EXPECT_EQ(slotOf(&O::deleteComment), 21);
    EXPECT_EQ(slotOf(&O::updateComment), 22);
    EXPECT_EQ(slotOf(&O::viewComment), 23);
    EXPECT_EQ(slotOf(&O::cancel), 24);
    EXPECT_EQ(slotOf(&O::download), 25);
    EXPECT_EQ(slotOf(&O::progressStatus), 26);
}

TEST(WPluginTest, AResourceWithoutDownloaderRefusesAFetch) {
    W::WMediaResource resource;
    std::string dummy;
    EXPECT_EQ(resource.download(nullptr, &dummy), -15);
}

}  // namespace
}  // namespace brastletest
