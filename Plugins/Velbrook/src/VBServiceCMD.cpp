#include "VBServiceCMD.h"

namespace W {

VBServiceCMD::~VBServiceCMD() = default;
RegisterVBCMD::~RegisterVBCMD() = default;
AuthVBCMD::~AuthVBCMD() = default;
GroupListRetrievalCMD::~GroupListRetrievalCMD() = default;
GroupCreationCMD::~GroupCreationCMD() = default;
GroupDeletionCMD::~GroupDeletionCMD() = default;
GroupFeedsRetrievalCMD::~GroupFeedsRetrievalCMD() = default;
ContentCreationCMD::~ContentCreationCMD() = default;
ContentDeletionCMD::~ContentDeletionCMD() = default;
ContentViewCMD::~ContentViewCMD() = default;
VBDownloadCMD::~VBDownloadCMD() = default;
CommentsRetrievalCMD::~CommentsRetrievalCMD() = default;
CommentCreationCMD::~CommentCreationCMD() = default;
CommentDeletionCMD::~CommentDeletionCMD() = default;
CommentViewCMD::~CommentViewCMD() = default;
VBDirectDownloadCMD::~VBDirectDownloadCMD() = default;

}  // namespace W
