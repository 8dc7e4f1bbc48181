#ifndef TVAPP_TVSERVICES_H
#define TVAPP_TVSERVICES_H

#include "SortedLists.h"
#include "TCChannel.h"
#include "TCProgram.h"

// The TV application object: its channel map and guide cache.
class CTvApp {
public:
    virtual ~CTvApp() = default;
    // Fills list with a new TCChannelKey per channel that the template
    // selects (its source type; hidden channels are left out) from start on,
    // and sets count. False when the template names no source type.
    virtual bool QueryChannelKeys(const TCChannel& selection, int& count, const TCChannelKey& start,
                                  TCObjectSortedList* list, int flag);
    // Fills channel from the key; false when the key names no channel.
    virtual bool ExistChannel(const TCChannelKey& key, TCChannel* channel, int flag);
    // Fills list with a new TCProgram per programme of the channel that
    // meets [start, start + length), in start order; false when the channel
    // is not known.
    virtual bool QueryPrograms(const TCChannel& channel, uint32_t start, uint32_t length, CCSortedList* list);
    // reserved, and the local offset from UTC in minutes (without the
    // daylight-saving hour).
    virtual void GetTimeZone(int& reserved, int& offsetMinutes);
};

// The TV window: tuning.
class CTvWindow {
public:
    virtual ~CTvWindow() = default;
    virtual void InstantChannelChange(unsigned short major, unsigned short minor);
};

extern CTvApp* g_pAppTV;
extern CTvWindow* g_pAppWindow;

// Recording devices and their state.
class CPVRWrapper {
public:
    static int GetDevTotal();
    static bool IsExistRecDevice();
    static int GetCurrentRecordingCount();
    // Fills channel with the channel of running recording i (from 1).
    static bool GetRecordingChannel(TCChannel& channel, int i);
    // Stops the recording on that channel (mode, major, minor).
    static bool StopRecording(const TCChannel& channel, bool notify);
};

class CAppUtil {
public:
    static bool FlagSupportRecordingSpec();
};

class CTimerUtil {
public:
    // The TV clock in local epoch seconds (UNIX seconds plus the zone offset
    // and the daylight-saving hour).
    static long long GetCurrentEpochTime();
    static bool FlagDST();
};

// A channel's web-service texts, as the TV's web server module forms them
// (each may be null): identifier, name (UTF-8), channel path, number,
// antenna name, "true"/"false", service type name.
struct ws_epg_channel_source {
    char* id;
    char* name;
    char* path;
    char* number;
    char* antenna;
    char* scrambled;
    char* service_type;
};
ws_epg_channel_source* t_create_channel_source(const TCChannel* channel);
void t_delete_channel_source(ws_epg_channel_source* source);

// The UPnP web root folder in *root (released by the caller with free);
// 0 on success, -1 when there is none.
int UPnP_CD_GetWebRootPath(char** root);

#endif
