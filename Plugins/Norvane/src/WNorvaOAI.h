#ifndef NORVANE_WNORVAOAI_H
#define NORVANE_WNORVAOAI_H

#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "NorvaCommand.h"
#include "NorvaService.h"
#include "WNorvaneOAI.h"

namespace W {

// The live-TV plug-in: the framework's operations of the live-TV guide and
// recommendation service. Each request operation builds its command, hands
// the request to the service and returns; its completion comes on the
// framework's HTTP thread, read by the completion of its command key.
// Operations may be called on any thread. Destroy it from a thread of the
// host, never from a completion.
class WNorvaOAI : public WNorvaneOAI {
public:
    static const char kProviderName[];
    static const ServiceType kServiceType = SERVICE_NORVANE;

    WNorvaOAI();
    ~WNorvaOAI() override;

    int login(const std::string& user, const std::string& password, FnNVLogin callback, void* userData,
              WRequestStatus& status) override;
    int logout(FnNVLogout callback, void* userData, WRequestStatus& status) override;
    int retrieveExceptions(std::list<WException*>& exceptions) override;
    int resolveException(WException* exception, FnNVException callback, void* userData,
                         WRequestStatus& status) override;
    int cancel(const WContentProvider& provider, UINT64 reference) override;
    int getAuthSeedkey(FnNVSession callback, void* userData, WRequestStatus& status) override;
    int setAuthSeedkey(const WNVSession& session) override;
    int getGenreList(FnNVGenreList callback, const std::string& checksum, void* userData,
                     WRequestStatus& status) override;
    int getConfLog(FnNVLog callback, void* userData, WRequestStatus& status) override;
    int getLocalTime(FnNVLocaltime callback, void* userData, WRequestStatus& status) override;
    int resetHistory(FnNVResult callback, unsigned long time, void* userData,
                     WRequestStatus& status) override;
    int getServerUrl(FnNVServerUrl callback, void* userData, WRequestStatus& status) override;
    int checkUpload(FnNVTexts callback, void* userData, WRequestStatus& status) override;
    int sendChannel(FnNVResult callback, const std::string& url, const std::string& fileName, void* userData,
                    WRequestStatus& status) override;
    int getCertificationRule(FnNVCertificationRule callback, void* userData, WRequestStatus& status) override;
    int getChannelList(FnNVChannelList callback, const std::string& checksum, void* userData,
                       WRequestStatus& status) override;
    int getHeadend(FnNVHeadendList callback, const std::string& zipCode, void* userData,
                   WRequestStatus& status) override;
    int getCityList(FnNVCityList callback, void* userData, WRequestStatus& status) override;
    int getCityList_browse(FnNVCityCodeList callback, void* userData, WRequestStatus& status) override;
    int getHeadend_Kor(FnNVHeadendList callback, const std::string& code, void* userData,
                       WRequestStatus& status) override;
    int getHeadend_browse(FnNVHeadendList callback, const std::string& code, void* userData,
                          WRequestStatus& status) override;
    int getSchedule(FnNVContentList callback, const std::list<std::string>& sourceIds,
                    unsigned long startTime, int interval, const std::list<int>& imageSizes, void* userData,
                    WRequestStatus& status) override;
    int getOnAir(FnNVContentList callback, const std::list<std::string>& sourceIds,
                 const std::list<int>& imageSizes, void* userData, WRequestStatus& status) override;
    int getTodayURL(FnNVDownloadURLList callback, void* userData, WRequestStatus& status) override;
    int getTodaySchedule(const std::string& path, WContainer<WNVContent>& contents) override;
    int getLineupTest(FnNVQuizList callback, const std::string& headend, void* userData,
                      WRequestStatus& status) override;
    int getFocusChannel(FnNVContentList callback, const std::string& sourceId, int imageSize, int num,
                        void* userData, WRequestStatus& status) override;
    int getContentList(FnNVContentList callback, const std::list<int>& genres, unsigned long time, int start,
                       int num, void* userData, WRequestStatus& status) override;
    int getContentDetailInfo(FnNVContentList callback, const std::string& contentId,
                             const std::string& sourceId, unsigned long startTime, void* userData,
                             WRequestStatus& status) override;
    int getGuide(FnNVContentList callback, const std::string& channel, const std::string& chnum,
                 unsigned long timestamp, int interval, int imageSize, int start, int num, void* userData,
                 WRequestStatus& status) override;
    int getPersonDetailInfo(FnNVPerson callback, const std::string& personId, void* userData,
                            WRequestStatus& status) override;
    int getSeriesDetailInfo(FnNVSeries callback, const std::string& contentId, const std::string& sourceId,
                            void* userData, WRequestStatus& status) override;
    int setFavorite(FnNVResult callback, const std::string& type, const std::string& id, void* userData,
                    WRequestStatus& status) override;
    int deleteFavorite(FnNVResult callback, const std::string& type, const std::string& id, void* userData,
                       WRequestStatus& status) override;
    int getFavoriteChannel(FnNVChannel callback, const std::string& type, const std::string& id,
                           int imageSize, void* userData, WRequestStatus& status) override;
    int getFavoriteContent(FnNVContent callback, const std::string& type, const std::string& id,
                           int imageSize, void* userData, WRequestStatus& status) override;
    int getFavoriteChannelList(FnNVChannels callback, const std::string& type, int imageSize,
                               const std::string& order, const std::string& sort, int start, int num,
                               void* userData, WRequestStatus& status) override;
    int getFavoriteContentList(FnNVContentList callback, const std::string& type, int imageSize,
                               const std::string& order, const std::string& sort, int start, int num,
                               void* userData, WRequestStatus& status) override;
    int sendTuneHistory(FnNVSequence callback, const std::string& ttid, const std::string& sourceId,
                        void* userData, WRequestStatus& status) override;
    int sendLike(FnNVLike callback, const std::string& key, const std::string& value,
                 const std::string& likeType, void* userData, WRequestStatus& status) override;
    int getLikeHistory(FnNVLikeHistory callback, const std::string& key, const std::string& value,
                       void* userData, WRequestStatus& status) override;
    int saveHeadend(FnNVResult callback, void* userData, WRequestStatus& status) override;
    int loadHeadend(FnNVHeadend callback, void* userData, WRequestStatus& status) override;
    int getSmartChannel(FnNVContentList callback, void* userData, WRequestStatus& status) override;
    int getSmartPopular(FnNVContentList callback, void* userData, WRequestStatus& status) override;
    int getPopularChannel(FnNVContentList callback, int imageSize, int count, void* userData,
                          WRequestStatus& status) override;
    int getRelatedContent(FnNVRelated callback, const std::string& contentId, int imageSize, void* userData,
                          WRequestStatus& status) override;
    int getMissedContent(FnNVContentList callback, const std::string& order, void* userData,
                         WRequestStatus& status) override;
    int getCandidateMissedContent(FnNVContentList callback, void* userData, WRequestStatus& status) override;
    int getCombination(FnNVConcierge callback, const std::string& modelFirmCode, void* userData,
                       WRequestStatus& status) override;
    int searchEPG(FnNVText callback, const std::string& text, const std::string& exact, int start, int num,
                  void* userData, WRequestStatus& status) override;
    int checkAgreement(FnNVTexts callback, void* userData, WRequestStatus& status) override;
    int confirmAgreement(FnNVResult callback, void* userData, WRequestStatus& status) override;
    int setAnonymAgreement(FnNVResult callback, bool flag, void* userData, WRequestStatus& status) override;
    int revocateAgreement(FnNVResult callback, void* userData, WRequestStatus& status) override;
    int download(const WContentProvider& provider, const std::string& url, const std::string& directory,
                 const std::string& fileName, PFN_NORVA_URL_DOWNLOAD callback, void* userData,
                 WRequestStatus& status) override;

    // Fills the caller's record: key, reference, status, in this order.
    static void setWRequestStatus(unsigned int cmdKey, UINT64 requestRef, int status, WRequestStatus& out);
    // The registry of issued commands. It does not own them: a command goes
    // with its request's record (or with its operation when the issue
    // failed), and cleanupCMD(cmd) drops the entry first.
    void addCMD(NorvaServiceCMD* cmd);
    void cleanupCMD(NorvaServiceCMD* cmd);
    void cleanupCMD();
    size_t registeredCommands() const;

    NorvaService* getService() const { return m_pService; }
    // A copy of the server's time difference, taken under its lock.
    WDateTime getTimeDifference() const;
    void setTimeDifference(const WDateTime& difference);

    // The completion of every request: dispatches by command key.
    static UINT64 cbFnNorvaRequestCompleted(SESSION_STATUS status, const HttpResponse& response,
                                            NorvaServiceCMD* cmd, UINT64 requestRef);

    static UINT64 cbGetAuthSeedkeyDone(SESSION_STATUS, const HttpResponse&, NorvaGetAuthSeedkeyCMD*, UINT64);
    static UINT64 cbGetGenreListDone(SESSION_STATUS, const HttpResponse&, NorvaGetGenreListCMD*, UINT64);
    static UINT64 cbGetConfLogDone(SESSION_STATUS, const HttpResponse&, NorvaGetConfLogCMD*, UINT64);
    static UINT64 cbGetLocalTimeDone(SESSION_STATUS, const HttpResponse&, NorvaGetLocaltimeCMD*, UINT64);
    static UINT64 cbResetHistoryDone(SESSION_STATUS, const HttpResponse&, NorvaResetHistoryCMD*, UINT64);
    static UINT64 cbGetServerUrlDone(SESSION_STATUS, const HttpResponse&, NorvaGetServerUrlCMD*, UINT64);
    static UINT64 cbCheckUploadDone(SESSION_STATUS, const HttpResponse&, NorvaCheckUploadCMD*, UINT64);
    static UINT64 cbSendChannelDone(SESSION_STATUS, const HttpResponse&, NorvaSendChannelCMD*, UINT64);
    static UINT64 cbGetCertificationRuleDone(SESSION_STATUS, const HttpResponse&,
                                             NorvaGetCertificationRuleCMD*, UINT64);
    static UINT64 cbGetChannelListDone(SESSION_STATUS, const HttpResponse&, NorvaGetChannelListCMD*, UINT64);
    static UINT64 cbGetHeadendDone(SESSION_STATUS, const HttpResponse&, NorvaGetHeadendCMD*, UINT64);
    static UINT64 cbGetCityListDone(SESSION_STATUS, const HttpResponse&, NorvaGetCityListCMD*, UINT64);
    static UINT64 cbGetCityListBrowseDone(SESSION_STATUS, const HttpResponse&, NorvaGetCityListBrowseCMD*,
                                          UINT64);
    static UINT64 cbGetHeadendKorDone(SESSION_STATUS, const HttpResponse&, NorvaGetHeadendKorCMD*, UINT64);
    static UINT64 cbGetHeadendBrowseDone(SESSION_STATUS, const HttpResponse&, NorvaGetHeadendBrowseCMD*,
                                         UINT64);
    static UINT64 cbGetScheduleDone(SESSION_STATUS, const HttpResponse&, NorvaGetScheduleCMD*, UINT64);
    static UINT64 cbGetOnAirDone(SESSION_STATUS, const HttpResponse&, NorvaGetOnAirCMD*, UINT64);
    static UINT64 cbGetTodayURLDone(SESSION_STATUS, const HttpResponse&, NorvaGetTodayCMD*, UINT64);
    static UINT64 cbGetFocusChannelDone(SESSION_STATUS, const HttpResponse&, NorvaGetFocusChannelCMD*,
                                        UINT64);
    static UINT64 cbGetLineupTestDone(SESSION_STATUS, const HttpResponse&, NorvaGetLineupTestCMD*, UINT64);
    static UINT64 cbGetContentListDone(SESSION_STATUS, const HttpResponse&, NorvaGetContentListCMD*, UINT64);
    static UINT64 cbGetContentDetailInfoDone(SESSION_STATUS, const HttpResponse&,
                                             NorvaGetContentDetailInfoCMD*, UINT64);
    static UINT64 cbGetGuideDone(SESSION_STATUS, const HttpResponse&, NorvaGetGuideCMD*, UINT64);
    static UINT64 cbGetPersonDetailInfoDone(SESSION_STATUS, const HttpResponse&, NorvaGetPersonDetailInfoCMD*,
                                            UINT64);
    static UINT64 cbGetSeriesDetailInfoDone(SESSION_STATUS, const HttpResponse&, NorvaGetSeriesDetailInfoCMD*,
                                            UINT64);
    static UINT64 cbSetFavoriteDone(SESSION_STATUS, const HttpResponse&, NorvaSetFavoriteCMD*, UINT64);
    static UINT64 cbDeleteFavoriteDone(SESSION_STATUS, const HttpResponse&, NorvaDeleteFavoriteCMD*, UINT64);
    static UINT64 cbGetFavoriteChannelDone(SESSION_STATUS, const HttpResponse&, NorvaGetFavoriteChannelCMD*,
                                           UINT64);
    static UINT64 cbGetFavoriteContentDone(SESSION_STATUS, const HttpResponse&, NorvaGetFavoriteContentCMD*,
                                           UINT64);
    static UINT64 cbGetFavoriteChannelListDone(SESSION_STATUS, const HttpResponse&,
                                               NorvaGetFavoriteChannelListCMD*, UINT64);
    static UINT64 cbGetFavoriteContentListDone(SESSION_STATUS, const HttpResponse&,
                                               NorvaGetFavoriteContentListCMD*, UINT64);
    static UINT64 cbSendTuneHistoryDone(SESSION_STATUS, const HttpResponse&, NorvaSendTuneHistoryCMD*,
                                        UINT64);
    static UINT64 cbSendLikeDone(SESSION_STATUS, const HttpResponse&, NorvaSendLikeCMD*, UINT64);
    static UINT64 cbGetLikeHistoryDone(SESSION_STATUS, const HttpResponse&, NorvaGetLikeHistoryCMD*, UINT64);
    static UINT64 cbSaveHeadendDone(SESSION_STATUS, const HttpResponse&, NorvaSaveHeadendCMD*, UINT64);
    static UINT64 cbLoadHeadendDone(SESSION_STATUS, const HttpResponse&, NorvaLoadHeadendCMD*, UINT64);
    static UINT64 cbGetSmartChannelDone(SESSION_STATUS, const HttpResponse&, NorvaGetSmartChannelCMD*,
                                        UINT64);
    static UINT64 cbGetSmartPopularDone(SESSION_STATUS, const HttpResponse&, NorvaGetSmartPopularCMD*,
                                        UINT64);
    static UINT64 cbGetPopularChDone(SESSION_STATUS, const HttpResponse&, NorvaGetPopularChCMD*, UINT64);
    static UINT64 cbGetRelatedDone(SESSION_STATUS, const HttpResponse&, NorvaGetRelatedCMD*, UINT64);
    static UINT64 cbGetMissedDone(SESSION_STATUS, const HttpResponse&, NorvaGetMissedCMD*, UINT64);
    static UINT64 cbGetCandidateMissedDone(SESSION_STATUS, const HttpResponse&, NorvaGetCandidateMissedCMD*,
                                           UINT64);
    static UINT64 cbGetCombinationDone(SESSION_STATUS, const HttpResponse&, NorvaGetCombinationCMD*, UINT64);
    static UINT64 cbSearchEpgDone(SESSION_STATUS, const HttpResponse&, NorvaSearchEpgCMD*, UINT64);
    static UINT64 cbCheckAgreementDone(SESSION_STATUS, const HttpResponse&, NorvaCheckAgreementCMD*, UINT64);
    static UINT64 cbConfirmAgreementDone(SESSION_STATUS, const HttpResponse&, NorvaConfirmAgreementCMD*,
                                         UINT64);
    static UINT64 cbSetAnonymAgreementDone(SESSION_STATUS, const HttpResponse&, NorvaSetAnonymAgreementCMD*,
                                           UINT64);
    static UINT64 cbRevocateAgreementDone(SESSION_STATUS, const HttpResponse&, NorvaRevocateAgreementCMD*,
                                          UINT64);
    static UINT64 cbDownloadDone(SESSION_STATUS, const HttpResponse&, NorvaDownloadCMD*, UINT64);

private:
    // How an operation sends its request.
    enum Method { GET, PUT, DELETE, PUT_FILE, GET_FILE };
    // Its header fields: the common five ("Content-Type", "Cache-Control",
    // "Pragma", "Token", "AppKey"), those and "Accept-encoding", the
    // seed key's own set, the common ones without the credentials, or none.
    enum Headers { COMMON, COMMON_GZIP, SEED_KEY, PLAIN, NONE };
    // How its refusals are logged: the usual texts, the bracketed ones, or
    // without the missing-service line.
    enum Refusals { USUAL, BRACKETED, QUIET };

    // The checks every request operation starts with: 0, -3 without a
    // service, -202 without a session (when one is needed).
    int checkService(bool needsSession, Refusals refusals, const char* function) const;
    // The checks of the recommendations: service, session, headend (and
    // the operation's arguments), the server time; 0 or the refusal.
    int checkRecommendation(const char* function, bool argumentsGiven) const;
    // The server's time difference is known (its offset time is valid).
    bool hasServerTime() const;
    std::string option(const char* key) const;
    // Logs the refusal, fills the status record; the status.
    int refuse(const char* function, unsigned int key, int status, WRequestStatus& out);
    template <class CMD, class Callback>
    std::unique_ptr<CMD> newCommand(Callback callback, void* userData);
    // The rest of the request pattern: the refusal of the checks (0 when
    // they passed), or the command made, its URL started with the base URL
    // and composed by make(cmd), and issued.
    template <class CMD, class Make>
    int request(const char* function, int refused, typename CMD::CallbackType callback, void* userData,
                Method method, Headers headers, WRequestStatus& status, Make make,
                const std::string& path = std::string());
    // Builds the headers, registers the command and issues its request
    // (the file of PUT_FILE and GET_FILE is path); the operation's status.
    int issue(const char* function, std::unique_ptr<NorvaServiceCMD> cmd, Method method, Headers headers,
              WRequestStatus& status, const std::string& path = std::string());
    static void releaseCommand(NorvaServiceCMD* cmd, void* self);

    // The completion pattern: the result status (transport status, else the
    // parse of an OK answer, else the HTTP status), the operation's
    // follow-up, the cancel rule and the caller's callback.
    template <class CMD, class Parse, class Deliver>
    static UINT64 complete(const char* name, SESSION_STATUS status, const HttpResponse& response, CMD* cmd,
                           UINT64 requestRef, bool logBody, Parse parse, Deliver deliver);

    NorvaService* m_pService = nullptr;
    mutable std::mutex m_cmdMutex;
    std::list<NorvaServiceCMD*> m_cmdList;
    mutable std::mutex m_timeMutex;
    WDateTime m_timeDifference;
};

}  // namespace W

#endif
