#ifndef BRASTLE_WNORVANEOAI_H
#define BRASTLE_WNORVANEOAI_H

#include <list>
#include <map>
#include <string>

#include "WContainer.h"
#include "WDateTime.h"
#include "WNVData.h"
#include "WPlugin.h"
#include "WRequestStatus.h"
#include "WResource.h"
#include "WTypes.h"

namespace W {

// Completions of the live-TV service's operations: the status first, then
// the results (valid during the call only), then the request reference the
// operation's WRequestStatus gave, last the caller's user data.
typedef void (*FnNVLogin)(int status, const WContentProvider& provider, const std::string& user,
                          const std::string& password, void* userData);
typedef void (*FnNVLogout)(int status, const WContentProvider& provider, void* userData);
typedef void (*FnNVException)(int status, WException* exception, void* userData);
typedef void (*FnNVResult)(int status, UINT64 reference, void* userData);
typedef void (*FnNVSession)(int status, const WNVSession& session, UINT64 reference, void* userData);
typedef void (*FnNVGenreList)(int status, const WContainer<WNVGenre>& genres,
                              const WContainer<WNVRepGenre>& representatives, const std::string& checksum,
                              bool isNew, UINT64 reference, void* userData);
typedef void (*FnNVLog)(int status, const WNVLog& log, UINT64 reference, void* userData);
typedef void (*FnNVLocaltime)(int status, const WNVLocaltime& localtime, UINT64 reference, void* userData);
typedef void (*FnNVServerUrl)(int status, const std::string& url, const WDateTime& expired, UINT64 reference,
                              void* userData);
// Two texts: upload URL and file name, or registration status and confirmation.
typedef void (*FnNVTexts)(int status, const std::string& first, const std::string& second, UINT64 reference,
                          void* userData);
typedef void (*FnNVCertificationRule)(int status, const WNVCertificationRule& rule, UINT64 reference,
                                      void* userData);
typedef void (*FnNVChannelList)(int status, const WContainer<WNVChannel>& channels,
                                const std::string& checksum, bool isNew, UINT64 reference, void* userData);
typedef void (*FnNVHeadendList)(int status, const WContainer<WNVHeadend>& headends, UINT64 reference,
                                void* userData);
typedef void (*FnNVCityList)(int status, const std::map<int, std::string>& states,
                             const std::multimap<int, WNVCityCode>& cities, UINT64 reference, void* userData);
typedef void (*FnNVCityCodeList)(int status, const WContainer<WNVCityCode>& regions, UINT64 reference,
                                 void* userData);
typedef void (*FnNVContentList)(int status, const WContainer<WNVContent>& contents, UINT64 reference,
                                void* userData);
typedef void (*FnNVDownloadURLList)(int status, const WContainer<WNVDownloadURL>& files, UINT64 reference,
                                    void* userData);
typedef void (*FnNVQuizList)(int status, const WContainer<WNVQuiz>& quizzes, UINT64 reference,
                             void* userData);
typedef void (*FnNVPerson)(int status, const WNVPerson& person, UINT64 reference, void* userData);
typedef void (*FnNVSeries)(int status, const WNVContent& series, const WContainer<WNVContent>& episodes,
                           UINT64 reference, void* userData);
typedef void (*FnNVChannel)(int status, const WNVChannel& channel, UINT64 reference, void* userData);
typedef void (*FnNVContent)(int status, const WNVContent& content, UINT64 reference, void* userData);
typedef void (*FnNVChannels)(int status, const WContainer<WNVChannel>& channels, UINT64 reference,
                             void* userData);
typedef void (*FnNVSequence)(int status, int sequence, UINT64 reference, void* userData);
typedef void (*FnNVLike)(int status, bool like, UINT64 reference, void* userData);
typedef void (*FnNVLikeHistory)(int status, int likes, int dislikes, bool liked, bool disliked,
                                UINT64 reference, void* userData);
typedef void (*FnNVHeadend)(int status, const WNVHeadend& headend, UINT64 reference, void* userData);
typedef void (*FnNVRelated)(int status, const WContainer<WNVContent>& contents,
                            const WContainer<WNVPerson>& castAndCrew, const WContainer<WNVContent>& related,
                            UINT64 reference, void* userData);
typedef void (*FnNVConcierge)(int status, const WNVConcierge& concierge, UINT64 reference, void* userData);
typedef void (*FnNVText)(int status, const std::string& text, UINT64 reference, void* userData);
typedef void (*PFN_NORVA_URL_DOWNLOAD)(int status, const WContentProvider& provider,
                                       const std::string& fileName, UINT64 reference, void* userData);

// The live-TV service's operations, in the order of the framework's table
// (slot 0 isValid, 1 and 2 the destructors, then login … download). Every
// request operation returns at once: 0 when its request is on its way (its
// completion follows exactly once, on the framework's HTTP thread, perhaps
// before the operation has returned), otherwise the failure and no
// completion; the status record gets the command key, the request
// reference and the status either way. Any thread may call them.
class WNorvaneOAI : public WAbstractOAI {
public:
    virtual int login(const std::string& user, const std::string& password, FnNVLogin callback,
                      void* userData, WRequestStatus& status) = 0;
    virtual int logout(FnNVLogout callback, void* userData, WRequestStatus& status) = 0;
    virtual int retrieveExceptions(std::list<WException*>& exceptions) = 0;
    virtual int resolveException(WException* exception, FnNVException callback, void* userData,
                                 WRequestStatus& status) = 0;
    // 600 cancelled, 700 already cancelled, -9 unknown, -15 not cancellable,
    // -1 another provider, -202 no session.
    virtual int cancel(const WContentProvider& provider, UINT64 reference) = 0;
    virtual int getAuthSeedkey(FnNVSession callback, void* userData, WRequestStatus& status) = 0;
    virtual int setAuthSeedkey(const WNVSession& session) = 0;
    virtual int getGenreList(FnNVGenreList callback, const std::string& checksum, void* userData,
                             WRequestStatus& status) = 0;
    virtual int getConfLog(FnNVLog callback, void* userData, WRequestStatus& status) = 0;
    virtual int getLocalTime(FnNVLocaltime callback, void* userData, WRequestStatus& status) = 0;
    virtual int resetHistory(FnNVResult callback, unsigned long time, void* userData,
                             WRequestStatus& status) = 0;
    virtual int getServerUrl(FnNVServerUrl callback, void* userData, WRequestStatus& status) = 0;
    virtual int checkUpload(FnNVTexts callback, void* userData, WRequestStatus& status) = 0;
    virtual int sendChannel(FnNVResult callback, const std::string& url, const std::string& fileName,
                            void* userData, WRequestStatus& status) = 0;
    virtual int getCertificationRule(FnNVCertificationRule callback, void* userData,
                                     WRequestStatus& status) = 0;
    virtual int getChannelList(FnNVChannelList callback, const std::string& checksum, void* userData,
                               WRequestStatus& status) = 0;
    virtual int getHeadend(FnNVHeadendList callback, const std::string& zipCode, void* userData,
                           WRequestStatus& status) = 0;
    virtual int getCityList(FnNVCityList callback, void* userData, WRequestStatus& status) = 0;
    virtual int getCityList_browse(FnNVCityCodeList callback, void* userData, WRequestStatus& status) = 0;
    virtual int getHeadend_Kor(FnNVHeadendList callback, const std::string& code, void* userData,
                               WRequestStatus& status) = 0;
    virtual int getHeadend_browse(FnNVHeadendList callback, const std::string& code, void* userData,
                                  WRequestStatus& status) = 0;
    virtual int getSchedule(FnNVContentList callback, const std::list<std::string>& sourceIds,
                            unsigned long startTime, int interval, const std::list<int>& imageSizes,
                            void* userData, WRequestStatus& status) = 0;
    virtual int getOnAir(FnNVContentList callback, const std::list<std::string>& sourceIds,
                         const std::list<int>& imageSizes, void* userData, WRequestStatus& status) = 0;
    virtual int getTodayURL(FnNVDownloadURLList callback, void* userData, WRequestStatus& status) = 0;
    // Reads a stored schedule file on the calling thread; 0 or the failure.
    virtual int getTodaySchedule(const std::string& path, WContainer<WNVContent>& contents) = 0;
    virtual int getLineupTest(FnNVQuizList callback, const std::string& headend, void* userData,
                              WRequestStatus& status) = 0;
    virtual int getFocusChannel(FnNVContentList callback, const std::string& sourceId, int imageSize, int num,
                                void* userData, WRequestStatus& status) = 0;
    virtual int getContentList(FnNVContentList callback, const std::list<int>& genres, unsigned long time,
                               int start, int num, void* userData, WRequestStatus& status) = 0;
    virtual int getContentDetailInfo(FnNVContentList callback, const std::string& contentId,
                                     const std::string& sourceId, unsigned long startTime, void* userData,
                                     WRequestStatus& status) = 0;
    virtual int getGuide(FnNVContentList callback, const std::string& channel, const std::string& chnum,
                         unsigned long timestamp, int interval, int imageSize, int start, int num,
                         void* userData, WRequestStatus& status) = 0;
    virtual int getPersonDetailInfo(FnNVPerson callback, const std::string& personId, void* userData,
                                    WRequestStatus& status) = 0;
    virtual int getSeriesDetailInfo(FnNVSeries callback, const std::string& contentId,
                                    const std::string& sourceId, void* userData, WRequestStatus& status) = 0;
    virtual int setFavorite(FnNVResult callback, const std::string& type, const std::string& id,
                            void* userData, WRequestStatus& status) = 0;
    virtual int deleteFavorite(FnNVResult callback, const std::string& type, const std::string& id,
                               void* userData, WRequestStatus& status) = 0;
    virtual int getFavoriteChannel(FnNVChannel callback, const std::string& type, const std::string& id,
                                   int imageSize, void* userData, WRequestStatus& status) = 0;
    virtual int getFavoriteContent(FnNVContent callback, const std::string& type, const std::string& id,
                                   int imageSize, void* userData, WRequestStatus& status) = 0;
    virtual int getFavoriteChannelList(FnNVChannels callback, const std::string& type, int imageSize,
                                       const std::string& order, const std::string& sort, int start, int num,
                                       void* userData, WRequestStatus& status) = 0;
    virtual int getFavoriteContentList(FnNVContentList callback, const std::string& type, int imageSize,
                                       const std::string& order, const std::string& sort, int start, int num,
                                       void* userData, WRequestStatus& status) = 0;
    virtual int sendTuneHistory(FnNVSequence callback, const std::string& ttid, const std::string& sourceId,
                                void* userData, WRequestStatus& status) = 0;
    virtual int sendLike(FnNVLike callback, const std::string& key, const std::string& value,
                         const std::string& likeType, void* userData, WRequestStatus& status) = 0;
    virtual int getLikeHistory(FnNVLikeHistory callback, const std::string& key, const std::string& value,
                               void* userData, WRequestStatus& status) = 0;
    virtual int saveHeadend(FnNVResult callback, void* userData, WRequestStatus& status) = 0;
    virtual int loadHeadend(FnNVHeadend callback, void* userData, WRequestStatus& status) = 0;
    virtual int getSmartChannel(FnNVContentList callback, void* userData, WRequestStatus& status) = 0;
    virtual int getSmartPopular(FnNVContentList callback, void* userData, WRequestStatus& status) = 0;
    virtual int getPopularChannel(FnNVContentList callback, int imageSize, int count, void* userData,
                                  WRequestStatus& status) = 0;
    virtual int getRelatedContent(FnNVRelated callback, const std::string& contentId, int imageSize,
                                  void* userData, WRequestStatus& status) = 0;
    virtual int getMissedContent(FnNVContentList callback, const std::string& order, void* userData,
                                 WRequestStatus& status) = 0;
    virtual int getCandidateMissedContent(FnNVContentList callback, void* userData,
                                          WRequestStatus& status) = 0;
    virtual int getCombination(FnNVConcierge callback, const std::string& modelFirmCode, void* userData,
                               WRequestStatus& status) = 0;
    virtual int searchEPG(FnNVText callback, const std::string& text, const std::string& exact, int start,
                          int num, void* userData, WRequestStatus& status) = 0;
    virtual int checkAgreement(FnNVTexts callback, void* userData, WRequestStatus& status) = 0;
    virtual int confirmAgreement(FnNVResult callback, void* userData, WRequestStatus& status) = 0;
    virtual int setAnonymAgreement(FnNVResult callback, bool flag, void* userData,
                                   WRequestStatus& status) = 0;
    virtual int revocateAgreement(FnNVResult callback, void* userData, WRequestStatus& status) = 0;
    virtual int download(const WContentProvider& provider, const std::string& url,
                         const std::string& directory, const std::string& fileName,
                         PFN_NORVA_URL_DOWNLOAD callback, void* userData, WRequestStatus& status) = 0;
};

}  // namespace W

#endif
