#ifndef NORVANE_NORVACOMMAND_H
#define NORVANE_NORVACOMMAND_H

#include <json/json.h>

#include <list>
#include <map>
#include <string>

#include "NorvaAnswer.h"
#include "NorvaServiceCMD.h"
#include "WContainer.h"
#include "WDateTime.h"
#include "WNVData.h"
#include "WNorvaneOAI.h"

namespace W {

// The command classes of the 49 operations. MakeURL appends the path and
// query (and the form body where there is one) to m_url, which holds the
// base URL, and logs both; the parse member reads an answer inside the
// answer frame and returns its status. A parser given the request
// reference stops with 600 at the next element of a list once the request
// is cancelled.

// Parsers of the answers that carry nothing beyond the envelope.
template <class Callback, unsigned int Key>
class NorvaEnvelopeCommand : public NorvaCommand<Callback, Key> {
public:
    using NorvaCommand<Callback, Key>::NorvaCommand;

protected:
    int ParseEnvelope(const char* function, const std::string& payload) const {
        return NorvaAnswer::frame(function, payload, [](const Json::Value&) { return 0; });
    }
};

// Session and server time (the seed-key request sends a header set of its own).

class NorvaGetAuthSeedkeyCMD : public NorvaCommand<FnNVSession, 3> {
public:
    using NorvaCommand::NorvaCommand;
    void MakeURL();
    int ParseSessionInfo(const std::string& payload, WNVSession& session);
};

class NorvaGetLocaltimeCMD : public NorvaCommand<FnNVLocaltime, 6> {
public:
    using NorvaCommand::NorvaCommand;
    void MakeURL(const WContentProvider& provider);
    int ParseLocaltime(const std::string& payload, WNVLocaltime& localtime);
};

class NorvaGetServerUrlCMD : public NorvaCommand<FnNVServerUrl, 8> {
public:
    using NorvaCommand::NorvaCommand;
    void MakeURL(const WContentProvider& provider);
    int ParseServerUrl(const std::string& payload, WDateTime base, std::string& url, WDateTime& expired);
};

// Configuration of the service.

class NorvaGetGenreListCMD : public NorvaCommand<FnNVGenreList, 4> {
public:
    using NorvaCommand::NorvaCommand;
    void MakeURL(const std::string& checksum, const WContentProvider& provider);
    int ParseGenreList(const std::string& payload, WContainer<WNVGenre>& genres,
                       WContainer<WNVRepGenre>& representatives, std::string& checksum, bool& isNew,
                       UINT64 requestRef);
};

class NorvaGetConfLogCMD : public NorvaCommand<FnNVLog, 5> {
public:
    using NorvaCommand::NorvaCommand;
    void MakeURL(const WContentProvider& provider);
    int ParseConfLog(const std::string& payload, WNVLog& log);
};

class NorvaGetCertificationRuleCMD : public NorvaCommand<FnNVCertificationRule, 11> {
public:
    using NorvaCommand::NorvaCommand;
    void MakeURL(const WContentProvider& provider);
    int ParseCertificationRule(const std::string& payload, WNVCertificationRule& rule);
};

class NorvaResetHistoryCMD : public NorvaEnvelopeCommand<FnNVResult, 7> {
public:
    using NorvaEnvelopeCommand::NorvaEnvelopeCommand;
    void MakeURL(unsigned long time, WDateTime server, const WContentProvider& provider);
    int ParseResetHistory(const std::string& payload) const { return ParseEnvelope(__FUNCTION__, payload); }
};

class NorvaCheckUploadCMD : public NorvaCommand<FnNVTexts, 9> {
public:
    using NorvaCommand::NorvaCommand;
    void MakeURL(const WContentProvider& provider);
    int ParseCheckUpload(const std::string& payload, std::string& url, std::string& fileName);
};

class NorvaSendChannelCMD : public NorvaEnvelopeCommand<FnNVResult, 10> {
public:
    using NorvaEnvelopeCommand::NorvaEnvelopeCommand;
    // The URL argument is in m_url already.
    void MakeURL(const std::string& fileName, const WContentProvider& provider);
    int ParseSendChannel(const std::string& payload) const { return ParseEnvelope(__FUNCTION__, payload); }
};

// Channels and headends.

class NorvaGetChannelListCMD : public NorvaCommand<FnNVChannelList, 12> {
public:
    using NorvaCommand::NorvaCommand;
    void MakeURL(const std::string& checksum, const WContentProvider& provider);
    int ParseChannelList(const std::string& payload, WContainer<WNVChannel>& channels, std::string& checksum,
                         bool& isNew, UINT64 requestRef);
};

class NorvaGetHeadendCMD : public NorvaCommand<FnNVHeadendList, 13> {
public:
    using NorvaCommand::NorvaCommand;
    void MakeURL(const std::string& zipCode, const WContentProvider& provider);
    int ParseHeadend(const std::string& payload, WContainer<WNVHeadend>& headends, UINT64 requestRef);
};

class NorvaGetCityListCMD : public NorvaCommand<FnNVCityList, 14> {
public:
    using NorvaCommand::NorvaCommand;
    void MakeURL(const WContentProvider& provider);
    int ParseCityList(const std::string& payload, std::map<int, std::string>& states,
                      std::multimap<int, WNVCityCode>& cities, UINT64 requestRef);
};

class NorvaGetCityListBrowseCMD : public NorvaCommand<FnNVCityCodeList, 15> {
public:
    using NorvaCommand::NorvaCommand;
    void MakeURL(const WContentProvider& provider);
    int ParseCityList(const std::string& payload, WContainer<WNVCityCode>& regions, UINT64 requestRef);
};

class NorvaGetHeadendKorCMD : public NorvaCommand<FnNVHeadendList, 16> {
public:
    using NorvaCommand::NorvaCommand;
    void MakeURL(const std::string& code, const WContentProvider& provider);
    int ParseHeadendKor(const std::string& payload, WContainer<WNVHeadend>& headends, UINT64 requestRef);
};

class NorvaGetHeadendBrowseCMD : public NorvaCommand<FnNVHeadendList, 17> {
public:
    using NorvaCommand::NorvaCommand;
    void MakeURL(const std::string& code, const WContentProvider& provider);
    int ParseHeadendBrowse(const std::string& payload, WContainer<WNVHeadend>& headends, UINT64 requestRef);
};

class NorvaGetLineupTestCMD : public NorvaCommand<FnNVQuizList, 22> {
public:
    using NorvaCommand::NorvaCommand;
    void MakeURL(const std::string& headend, const WContentProvider& provider);
    int ParseLineupTest(const std::string& payload, WContainer<WNVQuiz>& quizzes);
};

class NorvaSaveHeadendCMD : public NorvaEnvelopeCommand<FnNVResult, 37> {
public:
    using NorvaEnvelopeCommand::NorvaEnvelopeCommand;
    void MakeURL(const WContentProvider& provider);
    int ParseSaveHeadend(const std::string& payload) const { return ParseEnvelope(__FUNCTION__, payload); }
};

class NorvaLoadHeadendCMD : public NorvaCommand<FnNVHeadend, 38> {
public:
    using NorvaCommand::NorvaCommand;
    void MakeURL(const WContentProvider& provider);
    int ParseLoadHeadend(const std::string& payload, WNVHeadend& headend);
};

// Guide, schedules and searches.

class NorvaGetScheduleCMD : public NorvaCommand<FnNVContentList, 18> {
public:
    using NorvaCommand::NorvaCommand;
    void MakeURL(const std::list<std::string>& sourceIds, unsigned long startTime, WDateTime base,
                 int interval, const std::list<int>& imageSizes, const WContentProvider& provider);
    int ParseSchedule(const std::string& payload, WDateTime base, WContainer<WNVContent>& items,
                      UINT64 requestRef);
};

class NorvaGetOnAirCMD : public NorvaCommand<FnNVContentList, 19> {
public:
    using NorvaCommand::NorvaCommand;
    void MakeURL(const std::list<std::string>& sourceIds, const std::list<int>& imageSizes,
                 const WContentProvider& provider);
    int ParseOnAir(const std::string& payload, WDateTime base, WContainer<WNVContent>& items,
                   UINT64 requestRef);
};

class NorvaGetTodayCMD : public NorvaCommand<FnNVDownloadURLList, 20> {
public:
    using NorvaCommand::NorvaCommand;
    void MakeURL(const WContentProvider& provider);
    int ParseToday(const std::string& payload, WContainer<WNVDownloadURL>& files);
};

class NorvaGetFocusChannelCMD : public NorvaCommand<FnNVContentList, 21> {
public:
    using NorvaCommand::NorvaCommand;
    void MakeURL(const std::string& sourceId, int imageSize, int num, const WContentProvider& provider);
    int ParseFocusChannel(const std::string& payload, WDateTime base, WContainer<WNVContent>& items,
                          UINT64 requestRef);
};

class NorvaGetContentListCMD : public NorvaCommand<FnNVContentList, 23> {
public:
    using NorvaCommand::NorvaCommand;
    void MakeURL(const std::list<int>& genres, unsigned long time, int start, int num, WDateTime base,
                 const WContentProvider& provider);
    int ParseContentList(const std::string& payload, WDateTime base, WContainer<WNVContent>& items,
                         UINT64 requestRef);
};

class NorvaGetGuideCMD : public NorvaCommand<FnNVContentList, 25> {
public:
    using NorvaCommand::NorvaCommand;
    void MakeURL(const std::string& channel, const std::string& chnum, unsigned long timestamp, int interval,
                 int imageSize, int start, int num, WDateTime base, const WContentProvider& provider);
    int ParseGuide(const std::string& payload, WDateTime base, WContainer<WNVContent>& items,
                   UINT64 requestRef);
};

class NorvaSearchEpgCMD : public NorvaCommand<FnNVText, 46> {
public:
    using NorvaCommand::NorvaCommand;
    void MakeURL(const std::string& text, const std::string& exact, int start, int num,
                 const WContentProvider& provider);
};

// Details.

class NorvaGetContentDetailInfoCMD : public NorvaCommand<FnNVContentList, 24> {
public:
    using NorvaCommand::NorvaCommand;
    void MakeURL(const std::string& contentId, const std::string& sourceId, unsigned long startTime,
                 WDateTime base, const WContentProvider& provider);
    int ParseContentDetailInfo(const std::string& payload, WDateTime base, WContainer<WNVContent>& items);
};

class NorvaGetPersonDetailInfoCMD : public NorvaCommand<FnNVPerson, 26> {
public:
    using NorvaCommand::NorvaCommand;
    void MakeURL(const std::string& personId, const WContentProvider& provider);
    int ParsePersonDetailInfo(const std::string& payload, WNVPerson& person);
};

class NorvaGetSeriesDetailInfoCMD : public NorvaCommand<FnNVSeries, 27> {
public:
    using NorvaCommand::NorvaCommand;
    void MakeURL(const std::string& contentId, const std::string& sourceId, const WContentProvider& provider);
    int ParseSeriesDetailInfo(const std::string& payload, WDateTime base, WNVContent& series,
                              WContainer<WNVContent>& episodes, UINT64 requestRef);
};

class NorvaGetRelatedCMD : public NorvaCommand<FnNVRelated, 42> {
public:
    using NorvaCommand::NorvaCommand;
    void MakeURL(const std::string& contentId, int imageSize, const WContentProvider& provider);
    int ParseGetRelated(const std::string& payload, WContainer<WNVContent>& contents,
                        WContainer<WNVPerson>& castAndCrew, WContainer<WNVContent>& related);
};

// Favourites, likes and history.

class NorvaSetFavoriteCMD : public NorvaEnvelopeCommand<FnNVResult, 28> {
public:
    using NorvaEnvelopeCommand::NorvaEnvelopeCommand;
    void MakeURL(const std::string& type, const std::string& id, const WContentProvider& provider);
    int ParseSetFavorite(const std::string& payload) const { return ParseEnvelope(__FUNCTION__, payload); }
};

class NorvaDeleteFavoriteCMD : public NorvaEnvelopeCommand<FnNVResult, 29> {
public:
    using NorvaEnvelopeCommand::NorvaEnvelopeCommand;
    void MakeURL(const std::string& type, const std::string& id, const WContentProvider& provider);
    int ParseDeleteFavorite(const std::string& payload) const { return ParseEnvelope(__FUNCTION__, payload); }
};

class NorvaGetFavoriteChannelCMD : public NorvaCommand<FnNVChannel, 30> {
public:
    using NorvaCommand::NorvaCommand;
    void MakeURL(const std::string& type, const std::string& id, int imageSize,
                 const WContentProvider& provider);
    int ParseFavoriteChannel(const std::string& payload, WNVChannel& channel);
};

class NorvaGetFavoriteContentCMD : public NorvaCommand<FnNVContent, 31> {
public:
    using NorvaCommand::NorvaCommand;
    void MakeURL(const std::string& type, const std::string& id, int imageSize,
                 const WContentProvider& provider);
    int ParseFavoriteContent(const std::string& payload, WNVContent& content);
};

class NorvaGetFavoriteChannelListCMD : public NorvaCommand<FnNVChannels, 32> {
public:
    using NorvaCommand::NorvaCommand;
    void MakeURL(const std::string& type, int imageSize, const std::string& order, const std::string& sort,
                 int start, int num, const WContentProvider& provider);
    int ParseFavoriteChannelList(const std::string& payload, WContainer<WNVChannel>& channels,
                                 UINT64 requestRef);
};

class NorvaGetFavoriteContentListCMD : public NorvaCommand<FnNVContentList, 33> {
public:
    using NorvaCommand::NorvaCommand;
    void MakeURL(const std::string& type, int imageSize, const std::string& order, const std::string& sort,
                 int start, int num, const WContentProvider& provider);
    int ParseFavoriteContentList(const std::string& payload, WContainer<WNVContent>& contents,
                                 UINT64 requestRef);
};

class NorvaSendTuneHistoryCMD : public NorvaCommand<FnNVSequence, 34> {
public:
    using NorvaCommand::NorvaCommand;
    void MakeURL(const std::string& ttid, const std::string& sourceId, const WContentProvider& provider);
    int ParseSendTuneHistory(const std::string& payload, int& sequence);
};

class NorvaSendLikeCMD : public NorvaEnvelopeCommand<FnNVLike, 35> {
public:
    using NorvaEnvelopeCommand::NorvaEnvelopeCommand;
    void MakeURL(const std::string& key, const std::string& value, const std::string& likeType,
                 const WContentProvider& provider);
    int ParseSendLike(const std::string& payload) const { return ParseEnvelope(__FUNCTION__, payload); }
    std::string& GetType() { return m_type; }
    void SetType(const std::string& type) { m_type = type; }

private:
    std::string m_type;
};

class NorvaGetLikeHistoryCMD : public NorvaCommand<FnNVLikeHistory, 36> {
public:
    using NorvaCommand::NorvaCommand;
    void MakeURL(const std::string& key, const std::string& value, const WContentProvider& provider);
    int ParseGetLikeHistory(const std::string& payload, int& likes, int& dislikes, bool& liked,
                            bool& disliked);
};

// Recommendations.

class NorvaGetSmartChannelCMD : public NorvaCommand<FnNVContentList, 39> {
public:
    using NorvaCommand::NorvaCommand;
    void MakeURL(const WContentProvider& provider);
    int ParseGetSmartChannel(const std::string& payload, WContainer<WNVContent>& items, WDateTime base,
                             UINT64 requestRef);
};

class NorvaGetSmartPopularCMD : public NorvaCommand<FnNVContentList, 40> {
public:
    using NorvaCommand::NorvaCommand;
    void MakeURL(const WContentProvider& provider);
    int ParseGetSmartPopular(const std::string& payload, WContainer<WNVContent>& items, WDateTime base,
                             UINT64 requestRef);
};

class NorvaGetPopularChCMD : public NorvaCommand<FnNVContentList, 41> {
public:
    using NorvaCommand::NorvaCommand;
    void MakeURL(int imageSize, int count, const WContentProvider& provider);
    int ParseGetPopularCh(const std::string& payload, WContainer<WNVContent>& items, WDateTime base,
                          UINT64 requestRef);
};

class NorvaGetMissedCMD : public NorvaCommand<FnNVContentList, 43> {
public:
    using NorvaCommand::NorvaCommand;
    void MakeURL(const std::string& order, const WContentProvider& provider);
    int ParseGetMissed(const std::string& payload, WContainer<WNVContent>& items, WDateTime base,
                       UINT64 requestRef);
};

class NorvaGetCandidateMissedCMD : public NorvaCommand<FnNVContentList, 44> {
public:
    using NorvaCommand::NorvaCommand;
    void MakeURL(const WContentProvider& provider);
    int ParseGetCandidateMissed(const std::string& payload, WContainer<WNVContent>& items, WDateTime base,
                                UINT64 requestRef);
};

class NorvaGetCombinationCMD : public NorvaCommand<FnNVConcierge, 45> {
public:
    using NorvaCommand::NorvaCommand;
    void MakeURL(const std::string& modelFirmCode, const WContentProvider& provider);
    int ParseCombination(const std::string& payload, WDateTime base, WNVConcierge& concierge);
};

// Agreements.

class NorvaCheckAgreementCMD : public NorvaCommand<FnNVTexts, 47> {
public:
    using NorvaCommand::NorvaCommand;
    void MakeURL(const WContentProvider& provider);
    int ParseCheckAgreement(const std::string& payload, std::string& status, std::string& confirmed);
};

class NorvaConfirmAgreementCMD : public NorvaEnvelopeCommand<FnNVResult, 48> {
public:
    using NorvaEnvelopeCommand::NorvaEnvelopeCommand;
    void MakeURL(const WContentProvider& provider);
    int ParseConfirmAgreement(const std::string& payload) const {
        return ParseEnvelope(__FUNCTION__, payload);
    }
};

class NorvaSetAnonymAgreementCMD : public NorvaEnvelopeCommand<FnNVResult, 49> {
public:
    using NorvaEnvelopeCommand::NorvaEnvelopeCommand;
    void MakeURL(bool flag, const WContentProvider& provider);
    int ParseSetAnonymAgreement(const std::string& payload) const {
        return ParseEnvelope(__FUNCTION__, payload);
    }
};

class NorvaRevocateAgreementCMD : public NorvaEnvelopeCommand<FnNVResult, 50> {
public:
    using NorvaEnvelopeCommand::NorvaEnvelopeCommand;
    void MakeURL(const WContentProvider& provider);
    int ParseRevocateAgreement(const std::string& payload) const {
        return ParseEnvelope(__FUNCTION__, payload);
    }
};

// Download: the file goes to a temporary name in the directory first.

class NorvaDownloadCMD : public NorvaCommand<PFN_NORVA_URL_DOWNLOAD, 51> {
public:
    using NorvaCommand::NorvaCommand;
    ~NorvaDownloadCMD() override;
    void MakeURL(const std::string& url, const std::string& localPath, const std::string& fileName);

    std::string m_downloadUrl;
    std::string m_localPath;
    std::string m_fileName;
    // Where the framework writes the answer until it is known to be good.
    std::string m_partPath;
};

}  // namespace W

#endif
