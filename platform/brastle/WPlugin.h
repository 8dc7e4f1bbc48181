#ifndef BRASTLE_WPLUGIN_H
#define BRASTLE_WPLUGIN_H

#include <cstdint>
#include <list>
#include <string>

#include "WComment.h"
#include "WContainer.h"
#include "WContent.h"
#include "WGroup.h"
#include "WPerson.h"
#include "WRequestStatus.h"
#include "WResource.h"
#include "WTypes.h"

namespace W {

// A problem a provider reports for the host to resolve.
class WException {
public:
    virtual ~WException();
    void setMessage(const std::string& message) { m_message = message; }
    const std::string& getMessage() const { return m_message; }

private:
    std::string m_message;
};

// What the framework loads: createPlugin() of a plug-in library gives one.
class WPlugin {
public:
    WPlugin() = default;
    WPlugin(const WPlugin&) = delete;
    WPlugin& operator=(const WPlugin&) = delete;
    virtual bool isValid() const;
    virtual ~WPlugin();

protected:
    int m_valid = 0;
};

// A plug-in that serves one content provider.
class WAbstractOAI : public WPlugin {
public:
    const WContentProvider& getContentProvider() const { return m_provider; }

protected:
    WContentProvider m_provider;
};

// Completions of the sharing service's operations. Each ends with the
// caller's user data; containers and resources are valid during the call
// only. The reference id is the one the operation's WRequestStatus gave.
typedef void (*FnVBLogin)(int status, const WContentProvider& provider, const std::string& user,
                          const std::string& password, void* userData);
typedef void (*FnVBLogout)(int status, const WContentProvider& provider, void* userData);
typedef void (*FnVBException)(int status, WException* exception, void* userData);
typedef void (*FnVBAccount)(int status, const WContentProvider& provider, uint64_t reference, void* userData);
typedef void (*FnVBGroupList)(int status, const WContentProvider& provider, const WContainer<WGroup>& groups,
                              const WPerson& person, uint64_t reference, void* userData);
typedef void (*FnVBGroup)(int status, const WContentProvider& provider, const WGroup& group,
                          uint64_t reference, void* userData);
typedef void (*FnVBContentList)(int status, const WContentProvider& provider,
                                const WContainer<WContent>& contents, uint64_t reference, void* userData);
typedef void (*FnVBContentCreation)(int status, const WContentProvider& provider, const WGroup& group,
                                    const WContent& content, const std::string& filePath, uint64_t reference,
                                    void* userData);
typedef void (*FnVBContent)(int status, const WContentProvider& provider, const WContent& content,
                            uint64_t reference, void* userData);
typedef void (*FnVBContentText)(int status, const WContentProvider& provider, const WContent& content,
                                const std::string& text, uint64_t reference, void* userData);
typedef void (*FnVBCommentList)(int status, const WContentProvider& provider,
                                const WContainer<WComment>& comments, uint64_t reference, void* userData);
typedef void (*FnVBCommentText)(int status, const WContentProvider& provider, const WComment& comment,
                                const std::string& commentId, uint64_t reference, void* userData);
typedef void (*FnVBComment)(int status, const WContentProvider& provider, const WComment& comment,
                            uint64_t reference, void* userData);
typedef void (*FnVBDownload)(int status, const WContentProvider& provider, const std::string& fileName,
                             uint64_t reference, void* userData);

// The sharing service's operations, in the order of the framework's table
// (slot 0 isValid, 1 and 2 the destructors, then login … progressStatus).
// Every operation returns a plug-in status code at once: 0 when its request
// is on its way (its completion follows exactly once), otherwise the failure,
// and no completion. The host may call them on any thread, and completions
// come on the framework's delivery thread.
class WVelbrookOAI : public WAbstractOAI {
public:
    virtual int login(const std::string& user, const std::string& password, FnVBLogin callback,
                      void* userData, WRequestStatus& status) = 0;
    virtual int logout(FnVBLogout callback, void* userData, WRequestStatus& status) = 0;
    virtual int retrieveExceptions(std::list<WException*>& exceptions) = 0;
    virtual int resolveException(WException* exception, FnVBException callback, void* userData,
                                 WRequestStatus& status) = 0;
    virtual int registerVB(FnVBAccount callback, void* userData, WRequestStatus& status) = 0;
    virtual int unregisterVB(FnVBAccount callback, void* userData, WRequestStatus& status) = 0;
    virtual int authVB(FnVBAccount callback, void* userData, WRequestStatus& status) = 0;
    virtual int retrieveGroupList(const WPerson& person, FnVBGroupList callback, unsigned searchIndex,
                                  unsigned searchCount, VB_OPTION_SORT sort, VB_OPTION_INCLUDE include,
                                  void* userData, WRequestStatus& status) = 0;
    virtual int createGroup(const WGroup& group, const WPerson& person, FnVBGroup callback, void* userData,
                            WRequestStatus& status) = 0;
    virtual int deleteGroup(const WGroup& group, FnVBGroup callback, void* userData,
                            WRequestStatus& status) = 0;
    virtual int retrieveGroupFeeds(const WGroup& group, const std::string& before, const std::string& after,
                                   unsigned count, VB_SEARCH_BASE base, VB_OPTION_ITEM item,
                                   VB_OPTION_INCLUDE include, VB_OPTION_ORDER order, FnVBContentList callback,
                                   void* userData, WRequestStatus& status) = 0;
    virtual int retrieveGroupGallery(const WGroup& group, VB_CONTENT_TYPE type, unsigned count,
                                     VB_SEARCH_DIRECTION direction, VB_OPTION_SORT sort,
                                     VB_OPTION_ORDER order, FnVBContentList callback, void* userData,
                                     WRequestStatus& status) = 0;
    virtual int createContent(const WGroup& group, const WContent& content, VB_CONTENT_TYPE type,
                              const std::string& filePath, FnVBContentCreation callback, void* userData,
                              WRequestStatus& status) = 0;
    virtual int deleteContent(const WContent& content, FnVBContent callback, void* userData,
                              WRequestStatus& status) = 0;
    virtual int updateContent(const WContent& content, const std::string& text, FnVBContentText callback,
                              void* userData, WRequestStatus& status) = 0;
    virtual int viewContent(const WContent& content, FnVBContent callback, void* userData,
                            WRequestStatus& status) = 0;
    virtual int retrieveComments(const WContent& content, unsigned searchIndex, unsigned searchCount,
                                 FnVBCommentList callback, void* userData, WRequestStatus& status) = 0;
    virtual int createComment(const WContent& content, const WComment& comment, FnVBCommentText callback,
                              void* userData, WRequestStatus& status) = 0;
    virtual int deleteComment(const WComment& comment, FnVBComment callback, void* userData,
                              WRequestStatus& status) = 0;
    virtual int updateComment(const WComment& comment, FnVBComment callback, void* userData,
                              WRequestStatus& status) = 0;
    virtual int viewComment(const WComment& comment, FnVBCommentText callback, void* userData,
                            WRequestStatus& status) = 0;
    // 600 cancelled, 700 already cancelled, or a refusal.
    virtual int cancel(const WContentProvider& provider, uint64_t reference) = 0;
    virtual int download(const WContentProvider& provider, const std::string& url,
                         const std::string& directory, const std::string& fileName, FnVBDownload callback,
                         void* userData, WRequestStatus& status) = 0;
    // Bytes done and total of a running transfer.
    virtual int progressStatus(const WContentProvider& provider, double& done, double& total,
                               uint64_t reference) = 0;
};

// The unmangled entry points a plug-in library exports.
typedef WPlugin* (*FnCreatePlugin)();
typedef void (*FnDestroyPlugin)(WPlugin* plugin);

}  // namespace W

#endif
