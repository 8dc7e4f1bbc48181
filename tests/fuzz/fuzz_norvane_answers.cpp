// Feeds arbitrary bytes, as the live-TV service's answer, to the answer
// readers of the live-TV plug-in: the envelope, the session, the local
// time, the line-up, headends and cities, the guide and the schedules, the
// details, favourites, recommendations and agreements. Each must end with
// a status, and a container it filled must count what it holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "CCDebug.h"
#include "NorvaCommand.h"
#include "NorvaService.h"
#include "WNorvaOAI.h"

namespace {

void check(int status) {
    if (status > 0 && status != 600) abort();
}

template <class T>
void check(int status, const W::WContainer<T>& items) {
    check(status);
    const int count = items.getCount();
    if (count != -1 && count != static_cast<int>(items.getData().size())) abort();
}

template <class CMD>
CMD command(W::WNorvaOAI& plugin) {
    return CMD(nullptr, nullptr, &plugin,
               W::WContentProvider(W::WNorvaOAI::kProviderName, W::WNorvaOAI::kServiceType));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static W::WNorvaOAI* plugin = [] {
        CCDebug::DebugIO.store(nullptr);
        return new W::WNorvaOAI;
    }();
    const std::string text(reinterpret_cast<const char*>(data), size);
    const W::WDateTime base = W::WDateTime::fromString("+09:00", 4, -1);
    std::string msg, first, second;
    check(W::NorvaService::ExtractErrorCodeInInt(text, msg));
    W::WNVSession session;
    check(command<W::NorvaGetAuthSeedkeyCMD>(*plugin).ParseSessionInfo(text, session));
    W::WNVLocaltime localtime;
    check(command<W::NorvaGetLocaltimeCMD>(*plugin).ParseLocaltime(text, localtime));
    W::WDateTime expired;
    check(command<W::NorvaGetServerUrlCMD>(*plugin).ParseServerUrl(text, base, first, expired));
    {
        W::WContainer<W::WNVChannel> channels;
        bool isNew = false;
        check(command<W::NorvaGetChannelListCMD>(*plugin).ParseChannelList(text, channels, first, isNew, 0),
              channels);
    }
    {
        W::WContainer<W::WNVHeadend> headends;
        check(command<W::NorvaGetHeadendCMD>(*plugin).ParseHeadend(text, headends, 0), headends);
    }
    {
        W::WContainer<W::WNVContent> items;
        check(command<W::NorvaGetGuideCMD>(*plugin).ParseGuide(text, base, items, 0), items);
    }
    {
        W::WContainer<W::WNVContent> items;
        check(command<W::NorvaGetScheduleCMD>(*plugin).ParseSchedule(text, base, items, 0), items);
    }
    {
        W::WContainer<W::WNVContent> items;
        check(command<W::NorvaGetOnAirCMD>(*plugin).ParseOnAir(text, base, items, 0), items);
    }
    {
        W::WContainer<W::WNVDownloadURL> files;
        check(command<W::NorvaGetTodayCMD>(*plugin).ParseToday(text, files), files);
    }
    {
        W::WContainer<W::WNVContent> items;
        check(command<W::NorvaGetContentDetailInfoCMD>(*plugin).ParseContentDetailInfo(text, base, items),
              items);
    }
    {
        W::WNVContent series;
        W::WContainer<W::WNVContent> episodes;
        check(command<W::NorvaGetSeriesDetailInfoCMD>(*plugin).ParseSeriesDetailInfo(text, base, series,
                                                                                     episodes, 0),
              episodes);
    }
    {
        W::WNVPerson person;
        check(command<W::NorvaGetPersonDetailInfoCMD>(*plugin).ParsePersonDetailInfo(text, person));
    }
    {
        W::WContainer<W::WNVContent> items;
        check(command<W::NorvaGetSmartChannelCMD>(*plugin).ParseGetSmartChannel(text, items, base, 0), items);
    }
    {
        W::WNVConcierge concierge;
        check(command<W::NorvaGetCombinationCMD>(*plugin).ParseCombination(text, base, concierge));
    }
    {
        int sequence = 0;
        check(command<W::NorvaSendTuneHistoryCMD>(*plugin).ParseSendTuneHistory(text, sequence));
    }
    check(command<W::NorvaCheckAgreementCMD>(*plugin).ParseCheckAgreement(text, first, second));
    return 0;
}
