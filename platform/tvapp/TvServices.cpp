#include "TvServices.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "TvState.h"

namespace {

CTvApp theTvApp;
CTvWindow theTvWindow;

void fillChannel(TCChannel& channel, const tvapp::ChannelData& data) {
    channel.Fill(data.mode, data.major, data.minor, data.digital, data.scrambled, data.serviceType, data.ptc,
                 data.programNumber, data.name);
}

char* copyText(const std::string& text) {
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

const char* serviceTypeName(int type) {
    static const char* const kNames[] = {"ALL",  "TV",       "RADIO",    "OTHER",
                                         "FREE", "SCRAMBLE", "SEARCHED", "ANALOG"};
    const int index = type & 0xFF;
    return index < 8 ? kNames[index] : "UNKNOWN";
}

}  // namespace

CTvApp* g_pAppTV = &theTvApp;
CTvWindow* g_pAppWindow = &theTvWindow;

bool CTvApp::QueryChannelKeys(const TCChannel& selection, int& count, const TCChannelKey& start,
                              TCObjectSortedList* list, int) {
    tvapp::TvState& tv = tvapp::state();
    std::lock_guard<std::recursive_mutex> lock(tv.mutex);
    ++tv.channelKeyQueries;
    count = 0;
    const int mode = tvapp::modeOfSourceType(selection.Type());
    if (mode < 0 || !list) return false;
    for (size_t i = static_cast<size_t>(start.Index() < 0 ? 0 : start.Index()); i < tv.channels.size(); ++i) {
        if (tv.channels[i].mode != mode || tv.channels[i].hidden) continue;
        TCChannelKey* key = new TCChannelKey(static_cast<long>(i));
        key->SetGeneration(tv.generation);
        list->Append(key);
        ++count;
    }
    return true;
}

bool CTvApp::ExistChannel(const TCChannelKey& key, TCChannel* channel, int) {
    tvapp::TvState& tv = tvapp::state();
    std::lock_guard<std::recursive_mutex> lock(tv.mutex);
    if (!channel || key.Generation() != tv.generation || key.Index() < 0 ||
        key.Index() >= static_cast<long>(tv.channels.size()))
        return false;
    fillChannel(*channel, tv.channels[static_cast<size_t>(key.Index())]);
    return true;
}

bool CTvApp::QueryPrograms(const TCChannel& channel, uint32_t start, uint32_t length, CCSortedList* list) {
    tvapp::TvState& tv = tvapp::state();
    std::lock_guard<std::recursive_mutex> lock(tv.mutex);
    ++tv.programmeQueries;
    const tvapp::ChannelData* data = tv.findChannel(channel.TvMode(), channel.Major(), channel.Minor());
    if (!data || !list) return false;
    const uint64_t from = start;
    const uint64_t to = from + length;
    for (const tvapp::ProgramData& p : data->programs) {
        if (!(p.end > from && p.start < to)) continue;
        TCProgram* programme = new TCProgram;
        programme->Fill(data->mode, data->major, data->minor, p.eventId, p.start, p.end, p.title, p.text,
                        p.freeCA, p.hasSeries, p.series, p.crids);
        list->Append(programme);
    }
    return true;
}

void CTvApp::GetTimeZone(int& reserved, int& offsetMinutes) {
    tvapp::TvState& tv = tvapp::state();
    std::lock_guard<std::recursive_mutex> lock(tv.mutex);
    reserved = 0;
    offsetMinutes = tv.zoneMinutes;
}

void CTvWindow::InstantChannelChange(unsigned short major, unsigned short minor) {
    tvapp::TvState& tv = tvapp::state();
    std::lock_guard<std::recursive_mutex> lock(tv.mutex);
    tv.channelChanges.push_back({major, minor});
}

int CPVRWrapper::GetDevTotal() {
    tvapp::TvState& tv = tvapp::state();
    std::lock_guard<std::recursive_mutex> lock(tv.mutex);
    return tv.recordingDevices;
}

bool CPVRWrapper::IsExistRecDevice() {
    tvapp::TvState& tv = tvapp::state();
    std::lock_guard<std::recursive_mutex> lock(tv.mutex);
    return tv.recordingDevices > 0 && tv.deviceFormatted;
}

int CPVRWrapper::GetCurrentRecordingCount() {
    tvapp::TvState& tv = tvapp::state();
    std::lock_guard<std::recursive_mutex> lock(tv.mutex);
    return static_cast<int>(tv.recordings.size());
}

bool CPVRWrapper::GetRecordingChannel(TCChannel& channel, int i) {
    tvapp::TvState& tv = tvapp::state();
    std::lock_guard<std::recursive_mutex> lock(tv.mutex);
    if (i < 1 || i > static_cast<int>(tv.recordings.size())) return false;
    const tvapp::Tuple& recording = tv.recordings[static_cast<size_t>(i - 1)];
    if (const tvapp::ChannelData* data = tv.findChannel(recording.mode, recording.major, recording.minor)) {
        fillChannel(channel, *data);
    } else {
        channel.Fill(recording.mode, recording.major, recording.minor, true, false, 1, 0, 0, std::string());
    }
    return true;
}

bool CPVRWrapper::StopRecording(const TCChannel& channel, bool) {
    tvapp::TvState& tv = tvapp::state();
    std::lock_guard<std::recursive_mutex> lock(tv.mutex);
    for (auto it = tv.recordings.begin(); it != tv.recordings.end(); ++it) {
        if (it->mode == channel.TvMode() && it->major == channel.Major() && it->minor == channel.Minor()) {
            tv.stopped.push_back(*it);
            tv.recordings.erase(it);
            return true;
        }
    }
    return false;
}

bool CAppUtil::FlagSupportRecordingSpec() {
    tvapp::TvState& tv = tvapp::state();
    std::lock_guard<std::recursive_mutex> lock(tv.mutex);
    return tv.recordingSupported;
}

long long CTimerUtil::GetCurrentEpochTime() {
    tvapp::TvState& tv = tvapp::state();
    std::lock_guard<std::recursive_mutex> lock(tv.mutex);
    return tv.utcNow() + tv.localOffset();
}

bool CTimerUtil::FlagDST() {
    tvapp::TvState& tv = tvapp::state();
    std::lock_guard<std::recursive_mutex> lock(tv.mutex);
    return tv.dst;
}

ws_epg_channel_source* t_create_channel_source(const TCChannel* channel) {
    if (!channel) return nullptr;
    ws_epg_channel_source* source =
        static_cast<ws_epg_channel_source*>(std::calloc(1, sizeof(ws_epg_channel_source)));
    if (!source) return nullptr;
    const int major = static_cast<short>(channel->Major());
    const int minor = static_cast<short>(channel->Minor());
    char id[48];
    if (minor > 0)
        std::snprintf(id, sizeof id, "cid-%03d-%d-%d", channel->TvMode(), major, minor);
    else
        std::snprintf(id, sizeof id, "cid-%03d-%d", channel->TvMode(), major);
    char number[24];
    if (minor >= 1)
        std::snprintf(number, sizeof number, "%d-%d", major, minor);
    else
        std::snprintf(number, sizeof number, "%d", major);
    std::string name(static_cast<size_t>(channel->GetChannelNameLength()), '\0');
    int length = channel->GetChannelNameLength();
    channel->GetChannelName(reinterpret_cast<unsigned char*>(&name[0]), length);
    const char* antenna = tvapp::antennaOfMode(channel->TvMode());
    source->id = copyText(id);
    source->name = name.empty() ? nullptr : copyText(tvapp::utf16beToUtf8(name));
    source->path = copyText(std::string("/ws/epg2/channels/") + id);
    source->number = copyText(number);
    source->antenna = antenna ? copyText(antenna) : nullptr;
    source->scrambled = copyText(channel->FlagScrambled() ? "true" : "false");
    source->service_type = copyText(serviceTypeName(channel->ServiceType()));
    return source;
}

void t_delete_channel_source(ws_epg_channel_source* source) {
    if (!source) return;
    std::free(source->id);
    std::free(source->name);
    std::free(source->path);
    std::free(source->number);
    std::free(source->antenna);
    std::free(source->scrambled);
    std::free(source->service_type);
    std::free(source);
}

int UPnP_CD_GetWebRootPath(char** root) {
    tvapp::TvState& tv = tvapp::state();
    std::lock_guard<std::recursive_mutex> lock(tv.mutex);
    if (!root || tv.webRoot.empty()) return -1;
    *root = copyText(tv.webRoot);
    return *root ? 0 : -1;
}
