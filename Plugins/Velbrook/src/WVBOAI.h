#ifndef VELBROOK_WVBOAI_H
#define VELBROOK_WVBOAI_H

#include <libxml++/libxml++.h>

#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <new>
#include <string>

#include "CCDebug.h"
#include "HttpRequest.h"
#include "VBService.h"
#include "VBServiceCMD.h"
#include "WPlugin.h"

namespace W {

// The sharing plug-in: the framework's operations of the photo and story
// sharing service. Each operation returns at once; its completion comes
// from the service's request machinery, read by the completion for its
// command key. Operations may be called on any thread; completions run on
// the framework's delivery thread. Destroy it from a thread of the host,
// never from a completion.
class WVBOAI : public WVelbrookOAI {
public:
    static const char kProviderName[];
    // The provisioning servers and the registration server.
    static const char kOperatingServer[];
    static const char kStagingServer[];
    static const char kRegistrationServer[];

    WVBOAI();
    ~WVBOAI() override;

    int login(const std::string& user, const std::string& password, FnVBLogin callback, void* userData,
              WRequestStatus& status) override;
    int logout(FnVBLogout callback, void* userData, WRequestStatus& status) override;
    int retrieveExceptions(std::list<WException*>& exceptions) override;
    int resolveException(WException* exception, FnVBException callback, void* userData,
                         WRequestStatus& status) override;
    int registerVB(FnVBAccount callback, void* userData, WRequestStatus& status) override;
    int unregisterVB(FnVBAccount callback, void* userData, WRequestStatus& status) override;
    int authVB(FnVBAccount callback, void* userData, WRequestStatus& status) override;
    int retrieveGroupList(const WPerson& person, FnVBGroupList callback, unsigned searchIndex,
                          unsigned searchCount, VB_OPTION_SORT sort, VB_OPTION_INCLUDE include,
                          void* userData, WRequestStatus& status) override;
    int createGroup(const WGroup& group, const WPerson& person, FnVBGroup callback, void* userData,
                    WRequestStatus& status) override;
    int deleteGroup(const WGroup& group, FnVBGroup callback, void* userData, WRequestStatus& status) override;
    int retrieveGroupFeeds(const WGroup& group, const std::string& before, const std::string& after,
                           unsigned count, VB_SEARCH_BASE base, VB_OPTION_ITEM item,
                           VB_OPTION_INCLUDE include, VB_OPTION_ORDER order, FnVBContentList callback,
                           void* userData, WRequestStatus& status) override;
    int retrieveGroupGallery(const WGroup& group, VB_CONTENT_TYPE type, unsigned count,
                             VB_SEARCH_DIRECTION direction, VB_OPTION_SORT sort, VB_OPTION_ORDER order,
                             FnVBContentList callback, void* userData, WRequestStatus& status) override;
    int createContent(const WGroup& group, const WContent& content, VB_CONTENT_TYPE type,
                      const std::string& filePath, FnVBContentCreation callback, void* userData,
                      WRequestStatus& status) override;
    int deleteContent(const WContent& content, FnVBContent callback, void* userData,
                      WRequestStatus& status) override;
    int updateContent(const WContent& content, const std::string& text, FnVBContentText callback,
                      void* userData, WRequestStatus& status) override;
    int viewContent(const WContent& content, FnVBContent callback, void* userData,
                    WRequestStatus& status) override;
    int retrieveComments(const WContent& content, unsigned searchIndex, unsigned searchCount,
                         FnVBCommentList callback, void* userData, WRequestStatus& status) override;
    int createComment(const WContent& content, const WComment& comment, FnVBCommentText callback,
                      void* userData, WRequestStatus& status) override;
    int deleteComment(const WComment& comment, FnVBComment callback, void* userData,
                      WRequestStatus& status) override;
    int updateComment(const WComment& comment, FnVBComment callback, void* userData,
                      WRequestStatus& status) override;
    int viewComment(const WComment& comment, FnVBCommentText callback, void* userData,
                    WRequestStatus& status) override;
    int cancel(const WContentProvider& provider, uint64_t reference) override;
    int download(const WContentProvider& provider, const std::string& url, const std::string& directory,
                 const std::string& fileName, FnVBDownload callback, void* userData,
                 WRequestStatus& status) override;
    int progressStatus(const WContentProvider& provider, double& done, double& total,
                       uint64_t reference) override;

    // The command list: commands of operations in flight.
    void addCMD(VBServiceCMD* command);
    // Unlinks and deletes the command; a command not in the list is left alone.
    void cleanupCMD(VBServiceCMD* command);
    void cleanupCMD();
    static void setWRequestStatus(unsigned int key, uint64_t reference, int status, WRequestStatus& record);
    // The completion of every request: runs the completion for the
    // command's key; returns the reference id.
    static uint64_t cbFnRequestCompleted(SESSION_STATUS status, const HttpResponse& response,
                                         VBServiceCMD* command, uint64_t reference);

    VBService* getService() const { return m_service; }
    std::string getServerBaseURL() const;

    // Provisioning, registration and authentication.
    int getDomainNameDone(const HttpResponse& response);
    int parseString(const std::string& text);
    int getUploadUrlDone(const HttpResponse& response, WContent& content);
    int parseString(const std::string& text, WContent& content);
    int parseAuthStatus(const std::string& text, VBServiceCMD* command);
    int parseRegisterStatus(const std::string& text, VBServiceCMD* command);
    uint64_t cbAuthDone(SESSION_STATUS status, const HttpResponse& response, AuthVBCMD* command,
                        uint64_t reference);
    uint64_t cbRegisterDone(SESSION_STATUS status, const HttpResponse& response, RegisterVBCMD* command,
                            uint64_t reference);

    // Downloads.
    uint64_t cbVBDownloadDone(SESSION_STATUS status, const HttpResponse& response,
                              VBDirectDownloadCMD* command, uint64_t reference);
    uint64_t cbDownloadDone(SESSION_STATUS status, const HttpResponse& response, VBDownloadCMD* command,
                            uint64_t reference);
    // A new file of the content downloader for the name, in the plug-in's
    // private folder (made on first use, mode 0700); "" when it cannot be made.
    std::string makeDownloadFile(const std::string& name);

    // Readers of persons and pictures; the reference id is that of the
    // request whose answer is read (its cancel ends a walk).
    WMediaResource userImage(const xmlpp::Node* element);
    WMediaResource getImage(const xmlpp::Node* element, const std::string& entry,
                            const std::string& identifier);
    void getGroupImage(const xmlpp::Node* element, WGroup& group, uint64_t reference);
    WPerson getUser(const xmlpp::Node* element);
    std::list<WPerson> getUsers(const xmlpp::Node* element, const std::string& name, uint64_t reference);
    WSize getPhotoResolution(const xmlpp::Node* element);
    WSize getVideoResolution(const xmlpp::Node* element);

    // Group answers: 0, -16, 600 or -500; count is the number of groups read.
    int parseString(const std::string& text, WContainer<WGroup>& container, unsigned& count,
                    uint64_t reference);
    int parseGroups(const xmlpp::Node* data, WContainer<WGroup>& container, unsigned& count,
                    uint64_t reference);
    int parseGroup(const xmlpp::Node* element, WGroup& group, uint64_t reference);

    // Group completions.
    uint64_t cbGroupListRetrievalDone(SESSION_STATUS status, const HttpResponse& response,
                                      GroupListRetrievalCMD* command, uint64_t reference);
    uint64_t cbGroupCreationDone(SESSION_STATUS status, const HttpResponse& response,
                                 GroupCreationCMD* command, uint64_t reference);
    uint64_t cbGroupDeletionDone(SESSION_STATUS status, const HttpResponse& response,
                                 GroupDeletionCMD* command, uint64_t reference);

    // Comment answers: 0, -16, 600 or -500; count is the number read.
    int parseString(const std::string& text, WContainer<WComment>& container, unsigned& count,
                    uint64_t reference);
    int parseComments(const xmlpp::Node* data, WContainer<WComment>& container, unsigned& count,
                      uint64_t reference);
    int parseComment(const xmlpp::Node* element, WComment& comment, uint64_t reference);

    // Content answers: 0, -16, 600 or -500; count is the number read.
    int parseString(const std::string& text, WContainer<WContent>& container, unsigned& count,
                    uint64_t reference);
    int parseContents(const xmlpp::Node* data, WContainer<WContent>& container, unsigned& count,
                      uint64_t reference);
    int parseContent(const xmlpp::Node* element, WContent& content, uint64_t reference);
    void getContentDetail(const xmlpp::Node* element, WContent& content, uint64_t reference);
    std::list<WMediaResource> getThumbnails(const xmlpp::Node* element, uint64_t reference);

    // Content, comment and feed completions.
    uint64_t cbContentCreationDone(SESSION_STATUS status, const HttpResponse& response,
                                   ContentCreationCMD* command, uint64_t reference);
    uint64_t cbContentDeletionDone(SESSION_STATUS status, const HttpResponse& response,
                                   ContentDeletionCMD* command, uint64_t reference);
    uint64_t cbContentViewDone(SESSION_STATUS status, const HttpResponse& response, ContentViewCMD* command,
                               uint64_t reference);
    uint64_t cbCommentsRetrievalDone(SESSION_STATUS status, const HttpResponse& response,
                                     CommentsRetrievalCMD* command, uint64_t reference);
    uint64_t cbCommentCreationDone(SESSION_STATUS status, const HttpResponse& response,
                                   CommentCreationCMD* command, uint64_t reference);
    uint64_t cbCommentDeletionDone(SESSION_STATUS status, const HttpResponse& response,
                                   CommentDeletionCMD* command, uint64_t reference);
    uint64_t cbCommentViewDone(SESSION_STATUS status, const HttpResponse& response, CommentViewCMD* command,
                               uint64_t reference);
    uint64_t cbGroupFeedsRetrievalDone(SESSION_STATUS status, const HttpResponse& response,
                                       GroupFeedsRetrievalCMD* command, uint64_t reference);

private:
    // A container answer's result: parsed for HTTP 200 (a negative result
    // empties the container), mapped otherwise; then 100 where more items
    // came than page (when given) and 600 for a read cancelled after its answer.
    template <class T>
    int containerResult(SESSION_STATUS status, const HttpResponse& response, WContainer<T>& container,
                        uint64_t reference, const unsigned* page, bool cancelAfterAnswer);
    // The first item read, or the one given (the container emptied then).
    template <class T>
    static const T& firstOr(int result, WContainer<T>& container, const T& given);
    // The envelope walk of the container answers: each "data" child read by
    // readData (a negative result empties the container: -16), a cancel
    // after it empties the container (600), a "fail" stat gives -16.
    template <class T>
    int parseContainer(const std::string& text, WContainer<T>& container, unsigned& count, uint64_t reference,
                       const std::function<int(const xmlpp::Node*)>& readData);
    bool cancelled(uint64_t reference) const;
    // The checks every operation starts with: 0, or the refusal (-58
    // without a service object and without a record, -202 not logged in).
    int refusal(const char* operation, unsigned int key, WRequestStatus& status);
    // Logs the refusal of an operation and records it.
    int refuse(const char* operation, unsigned int key, int result, WRequestStatus& status);
    // The signed request of an operation: "Authorization" and "DATE" (and
    // the extra fields) for the service path + operationPath, the command
    // registered and the request issued to the base address + that path +
    // query; records key, reference id and status. The command (its key
    // set) is taken in every case.
    int issueSigned(const char* operation, VBServiceCMD* command, HTTP_REQUEST_TYPE type,
                    const std::string& operationPath, const std::string& query, const std::string& body,
                    const VBHeaders& extra, WRequestStatus& status);
    // A command of the class for the caller, completed by this object.
    template <class Command>
    Command* makeCommand(typename Command::Callback callback, void* userData);
    // A picture of the plug-in at the address, with the identifier and the
    // content downloader where the address is set.
    void setPicture(WMediaResource& resource, const std::string& url, const std::string& identifier);
    // The frame of every completion: the entry trace, a missing command or
    // plug-in object (traced, and nothing else runs), the answer's trace,
    // body, the exit trace (exitName, or name); returns the reference id.
    template <class Command, class Body>
    uint64_t completion(const char* name, const char* exitName, Command* command,
                        const HttpResponse& response, uint64_t reference, Body body);
    // A completion's result: the transport status mapped, else parse() for
    // HTTP 200 (and 500 where alsoOn500), else the HTTP code mapped.
    static int resultOf(SESSION_STATUS status, const HttpResponse& response,
                        const std::function<int()>& parse, bool alsoOn500 = false);
    template <class Command>
    Command* makeAccountCommand(const char* operation, FnVBAccount callback, void* userData,
                                WRequestStatus& status);
    template <class Command>
    int sendAccountRequest(const char* operation, Command* command, const std::string& base,
                           const std::string& operationPath, WRequestStatus& status);
    template <class Command>
    void finishAccount(int result, Command* command, uint64_t reference);
    static void releaseCommand(VBServiceCMD* command, void* self);
    // An operation the plug-in does not offer: logged, -15.
    int unsupported(const char* operation, WRequestStatus* status);
    // Reads an answer: the root must be rootName and have children, each of
    // which goes to onChild in document order; a status other than 0 from
    // it ends the walk with that status (logged when negative). 0 after the
    // last child, -16 (logged) for no document, another root or no
    // children, -500 (traced and logged, after onException) when reading raised.
    int readAnswer(
        const char* function, const std::string& text, const char* rootName,
        const std::function<int(const xmlpp::Node*)>& onChild,
        const std::function<void()>& onException = [] {});
    // The envelope of the service's answers: "result" children's stat to
    // onStat, "data" children to onData; other children are skipped.
    int readEnvelope(
        const char* function, const std::string& text,
        const std::function<int(const std::string& stat, const xmlpp::Node* result)>& onStat,
        const std::function<int(const xmlpp::Node* data)>& onData,
        const std::function<void()>& onException = [] {});
    // "Authorization" and "DATE" for the path with the service's credentials.
    int signRequest(const std::string& signingPath, VBHeaders& headers) const;

    VBService* m_service = nullptr;
    std::mutex m_commandLock;
    std::list<VBServiceCMD*> m_commands;
    mutable std::mutex m_baseLock;
    std::string m_serverBaseURL;
    std::mutex m_downloadLock;
    std::string m_downloadFolder;
};

// The content downloader of every picture the plug-in reads: fetches the
// resource's address into a file of the plug-in's own and hands the host a
// stream over it in the completion; the file goes when the completion
// returns. 0 when the fetch started, else the failure and no completion.
int fnContentDownloader(const WMediaResource& resource, FnContentDownloaded completion, void* plugin,
                        void* userData);

template <class Command>
Command* WVBOAI::makeCommand(typename Command::Callback callback, void* userData) {
    Command* command = new (std::nothrow) Command(m_provider);
    if (!command) return nullptr;
    command->callback = callback;
    command->userData = userData;
    command->plugin = this;
    command->setCMDKey(Command::kKey);
    return command;
}

template <class Command, class Body>
uint64_t WVBOAI::completion(const char* name, const char* exitName, Command* command,
                            const HttpResponse& response, uint64_t reference, Body body) {
    CCDebug::Print<CWCCDebug>(5, 3, "[%s:%d] [++ WVBOAI::%s]", name, __LINE__, name);
    if (!command || !command->plugin) {
        CCDebug::Print<CWCCDebug>(5, 3, "[%s:%d] [WVBOAI::%s %s NULL]", name, __LINE__, name,
                                  command ? "pOAI" : "pCMD");
        return reference;
    }
    CCDebug::Print<CWCCDebug>(5, 3, "[%s:%d] %s", name, __LINE__, response.getPayload().c_str());
    body();
    CCDebug::Print<CWCCDebug>(5, 3, "[%s:%d] [-- WVBOAI::%s]", name, __LINE__, exitName ? exitName : name);
    return reference;
}

}  // namespace W

#endif
