#ifndef VELBROOK_VBSERVICECMD_H
#define VELBROOK_VBSERVICECMD_H

#include <cstdint>
#include <string>

#include "WPlugin.h"

namespace W {

class WVBOAI;

// The context of one operation from its call to its completion: its command
// key, copies of what the completion needs, and the caller's callback and
// user data. Deleted through this base.
class VBServiceCMD {
public:
    static const unsigned int kNoKey = 0xFFFFFFFFu;

    explicit VBServiceCMD(const WContentProvider& provider) : m_cpKey(provider.getID()) {}
    virtual ~VBServiceCMD();
    VBServiceCMD(const VBServiceCMD&) = delete;
    VBServiceCMD& operator=(const VBServiceCMD&) = delete;

    int getCPKey() const { return m_cpKey; }
    unsigned int getCMDKey() const { return m_cmdKey; }
    void setCMDKey(unsigned int key) { m_cmdKey = key; }
    // The provider's key in the high 32 bits, the command key in the low.
    uint64_t getID() const { return (uint64_t(uint32_t(m_cpKey)) << 32) | m_cmdKey; }

private:
    int m_cpKey;
    unsigned int m_cmdKey = kNoKey;
};

// What every command carries besides its own copies: the caller's
// callback and user data, and the plug-in object that completes it.
template <class CallbackType, unsigned int Key>
class VBCommand : public VBServiceCMD {
public:
    static const unsigned int kKey = Key;
    typedef CallbackType Callback;
    using VBServiceCMD::VBServiceCMD;

    CallbackType callback = nullptr;
    void* userData = nullptr;
    WVBOAI* plugin = nullptr;
};

class RegisterVBCMD : public VBCommand<FnVBAccount, 4> {
public:
    using VBCommand::VBCommand;
    ~RegisterVBCMD() override;
    std::string authToken, appID, duid, appSecret;
};

class AuthVBCMD : public VBCommand<FnVBAccount, 6> {
public:
    using VBCommand::VBCommand;
    ~AuthVBCMD() override;
    std::string authToken, appID, duid, appSecret;
};

class GroupListRetrievalCMD : public VBCommand<FnVBGroupList, 7> {
public:
    using VBCommand::VBCommand;
    ~GroupListRetrievalCMD() override;
    WPerson person;
    unsigned int searchIndex = 0;
    unsigned int searchCount = 0;
};

class GroupCreationCMD : public VBCommand<FnVBGroup, 8> {
public:
    using VBCommand::VBCommand;
    ~GroupCreationCMD() override;
    WGroup group;
};

class GroupDeletionCMD : public VBCommand<FnVBGroup, 9> {
public:
    using VBCommand::VBCommand;
    ~GroupDeletionCMD() override;
    WGroup group;
};

class GroupFeedsRetrievalCMD : public VBCommand<FnVBContentList, 10> {
public:
    using VBCommand::VBCommand;
    ~GroupFeedsRetrievalCMD() override;
    WGroup group;
    std::string before, after;
    unsigned int count = 0;
    VB_SEARCH_BASE base = VB_BASE_CREATED_TIME;
    VB_OPTION_ITEM item = VB_ITEM_ALL;
    VB_OPTION_INCLUDE include = VB_INCLUDE_NONE;
};

class ContentCreationCMD : public VBCommand<FnVBContentCreation, 12> {
public:
    using VBCommand::VBCommand;
    ~ContentCreationCMD() override;
    WGroup group;
    WContent content;
    std::string filePath;
};

class ContentDeletionCMD : public VBCommand<FnVBContent, 13> {
public:
    using VBCommand::VBCommand;
    ~ContentDeletionCMD() override;
    WContent content;
};

class ContentViewCMD : public VBCommand<FnVBContent, 15> {
public:
    using VBCommand::VBCommand;
    ~ContentViewCMD() override;
    WContent content;
};

class VBDownloadCMD : public VBCommand<FnContentDownloaded, 16> {
public:
    using VBCommand::VBCommand;
    ~VBDownloadCMD() override;
    WMediaResource resource;
    std::string filePath;
};

class CommentsRetrievalCMD : public VBCommand<FnVBCommentList, 17> {
public:
    using VBCommand::VBCommand;
    ~CommentsRetrievalCMD() override;
    WContent content;
    unsigned int searchIndex = 0;
    unsigned int searchCount = 0;
};

class CommentCreationCMD : public VBCommand<FnVBCommentText, 18> {
public:
    using VBCommand::VBCommand;
    ~CommentCreationCMD() override;
    WContent content;
    WComment comment;
};

class CommentDeletionCMD : public VBCommand<FnVBComment, 19> {
public:
    using VBCommand::VBCommand;
    ~CommentDeletionCMD() override;
    WComment comment;
};

class CommentViewCMD : public VBCommand<FnVBCommentText, 21> {
public:
    using VBCommand::VBCommand;
    ~CommentViewCMD() override;
    WComment comment;
};

class VBDirectDownloadCMD : public VBCommand<FnVBDownload, 22> {
public:
    using VBCommand::VBCommand;
    ~VBDirectDownloadCMD() override;
    std::string url, filePath, fileName;
};

}  // namespace W

#endif
