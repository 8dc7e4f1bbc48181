#include "WPlugin.h"

#include "WNorvaneOAI.h"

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

TEST(WPluginTest, TheLiveTvOperationsKeepTheFrameworksSlotOrder) {
    using O = W::WNorvaneOAI;
    EXPECT_EQ(slotOf(&O::isValid), 0);
    const long slots[] = {
        slotOf(&O::login),
        slotOf(&O::logout),
        slotOf(&O::retrieveExceptions),
        slotOf(&O::resolveException),
        slotOf(&O::cancel),
        slotOf(&O::getAuthSeedkey),
        slotOf(&O::setAuthSeedkey),
        slotOf(&O::getGenreList),
        slotOf(&O::getConfLog),
        slotOf(&O::getLocalTime),
        slotOf(&O::resetHistory),
        slotOf(&O::getServerUrl),
        slotOf(&O::checkUpload),
        slotOf(&O::sendChannel),
        slotOf(&O::getCertificationRule),
        slotOf(&O::getChannelList),
        slotOf(&O::getHeadend),
        slotOf(&O::getCityList),
        slotOf(&O::getCityList_browse),
        slotOf(&O::getHeadend_Kor),
        slotOf(&O::getHeadend_browse),
        slotOf(&O::getSchedule),
        slotOf(&O::getOnAir),
        slotOf(&O::getTodayURL),
        slotOf(&O::getTodaySchedule),
        slotOf(&O::getLineupTest),
        slotOf(&O::getFocusChannel),
        slotOf(&O::getContentList),
        slotOf(&O::getContentDetailInfo),
        slotOf(&O::getGuide),
        slotOf(&O::getPersonDetailInfo),
        slotOf(&O::getSeriesDetailInfo),
        slotOf(&O::setFavorite),
        slotOf(&O::deleteFavorite),
        slotOf(&O::getFavoriteChannel),
        slotOf(&O::getFavoriteContent),
        slotOf(&O::getFavoriteChannelList),
        slotOf(&O::getFavoriteContentList),
        slotOf(&O::sendTuneHistory),
        slotOf(&O::sendLike),
        slotOf(&O::getLikeHistory),
        slotOf(&O::saveHeadend),
        slotOf(&O::loadHeadend),
        slotOf(&O::getSmartChannel),
        slotOf(&O::getSmartPopular),
        slotOf(&O::getPopularChannel),
        slotOf(&O::getRelatedContent),
        slotOf(&O::getMissedContent),
        slotOf(&O::getCandidateMissedContent),
        slotOf(&O::getCombination),
        slotOf(&O::searchEPG),
        slotOf(&O::checkAgreement),
        slotOf(&O::confirmAgreement),
        slotOf(&O::setAnonymAgreement),
        slotOf(&O::revocateAgreement),
        slotOf(&O::download),
    };
    // Slots 1 and 2 are the destructors; then one slot per operation, 59 in all.
    for (size_t i = 0; i < sizeof slots / sizeof slots[0]; ++i) EXPECT_EQ(slots[i], long(i) + 3) << i;
    EXPECT_EQ(sizeof slots / sizeof slots[0] + 3, 59u);
}

TEST(WPluginTest, AResourceWithoutDownloaderRefusesAFetch) {
    W::WMediaResource resource;
    std::string dummy;
    EXPECT_EQ(resource.download(nullptr, &dummy), -15);
}

}  // namespace
}  // namespace brastletest
