#include "VBServiceCMD.h"

#include <gtest/gtest.h>

#include <memory>

namespace velbrooktest {
namespace {

TEST(VBServiceCMDTest, KeysAndIds) {
    const W::WContentProvider provider("Velbrook", W::SERVICE_VELBROOK);
    W::AuthVBCMD fresh(provider);
    EXPECT_EQ(fresh.getCMDKey(), 0xFFFFFFFFu);
    EXPECT_EQ(fresh.getID() & 0xFFFFFFFFu, 0xFFFFFFFFu);
    EXPECT_EQ(fresh.getCPKey(), 12);
    fresh.setCMDKey(W::AuthVBCMD::kKey);
    EXPECT_EQ(fresh.getID(), (uint64_t(12) << 32) | 6);

    const unsigned keys[] = {W::RegisterVBCMD::kKey,         W::AuthVBCMD::kKey,
                             W::GroupListRetrievalCMD::kKey, W::GroupCreationCMD::kKey,
                             W::GroupDeletionCMD::kKey,      W::GroupFeedsRetrievalCMD::kKey,
                             W::ContentCreationCMD::kKey,    W::ContentDeletionCMD::kKey,
                             W::ContentViewCMD::kKey,        W::VBDownloadCMD::kKey,
                             W::CommentsRetrievalCMD::kKey,  W::CommentCreationCMD::kKey,
                             W::CommentDeletionCMD::kKey,    W::CommentViewCMD::kKey,
                             W::VBDirectDownloadCMD::kKey};
    const unsigned expected[] = {4, 6, 7, 8, 9, 10, 12, 13, 15, 16, 17, 18, 19, 21, 22};
    for (size_t i = 0; i < sizeof keys / sizeof keys[0]; ++i) EXPECT_EQ(keys[i], expected[i]);
}

TEST(VBServiceCMDTest, DeletingThroughTheBaseReleasesEveryCopy) {
    // LeakSanitizer reports what a destructor left behind.
    const W::WContentProvider provider("Velbrook", W::SERVICE_VELBROOK);
    auto content = std::make_unique<W::ContentCreationCMD>(provider);
    content->group.setName(std::string(1000, 'g'));
    content->content.setDescription(std::string(1000, 'd'));
    W::WComment comment;
    comment.setComment(std::string(1000, 'c'));
    content->content.setComments({comment, comment});
    content->filePath = std::string(1000, 'p');
    std::unique_ptr<W::VBServiceCMD> base(content.release());
    auto download = std::make_unique<W::VBDirectDownloadCMD>(provider);
    download->url = std::string(1000, 'u');
    base.reset(download.release());
}

}  // namespace
}  // namespace velbrooktest
