#ifndef TVAPP_TVSTATE_H
#define TVAPP_TVSTATE_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "CReminder.h"

namespace tvapp {

// Reminders of a digital channel name their channel type as this base plus
// the TV mode.
const int kDigitalTypeBase = 100;

// The source type of a TV mode's channel lists; -1 for a mode the TV does
// not have.
int sourceTypeOfMode(int mode);
// The TV mode of a source type; -1 when none.
int modeOfSourceType(int sourceType);
// The TV's antenna name of a mode; null when none.
const char* antennaOfMode(int mode);

struct ProgramData {
    int eventId = 0;
    uint32_t start = 0;
    uint32_t end = 0;
    std::string title;  // big-endian UTF-16
    std::string text;
    bool freeCA = false;
    bool hasSeries = false;
    std::string series;
    std::vector<std::string> crids;
};

struct ChannelData {
    int mode = 0;
    int major = 0;
    int minor = 0;
    bool digital = true;
    bool scrambled = false;
    bool hidden = false;
    int serviceType = 1;
    int ptc = 0;
    int programNumber = 0;
    std::string name;  // big-endian UTF-16
    std::vector<ProgramData> programs;
};

struct Tuple {
    int mode;
    int major;
    int minor;
};

// A test's hold on the TV's reminder lookups of programmes (a guide build
// makes one per programme): once held, the next lookup waits, outside the
// TV's lock, until the hold is released, or for a minute at most.
class LookupHold {
public:
    void hold();
    void release();
    // Whether a lookup waits now.
    bool waiting();
    // Called by each lookup.
    void waitIfHeld();

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held = false;
    bool m_waiting = false;
};

// Everything the stand-in TV knows. One process-wide object; every access
// holds its mutex.
struct TvState {
    std::recursive_mutex mutex;
    unsigned generation = 1;
    std::vector<ChannelData> channels;

    bool hasReminderManager = true;
    std::vector<CRemindInfo> reminders;
    long nextUid = 1;
    int failAdds = 0;
    int failUpdates = 0;

    bool recordingSupported = true;
    int recordingDevices = 1;
    bool deviceFormatted = true;
    std::vector<Tuple> recordings;
    std::vector<Tuple> stopped;
    std::vector<std::pair<int, int>> channelChanges;
    // Channel-key queries answered: every walk over the channel map makes
    // one per TV mode.
    long long channelKeyQueries = 0;
    // Programme queries answered: one per channel whose programmes are read.
    long long programmeQueries = 0;
    // Taken without the mutex.
    LookupHold lookupHold;

    // The clock: UTC seconds at clockSetAt, advancing only when running.
    long long clockUtc = 0;
    std::chrono::steady_clock::time_point clockSetAt = std::chrono::steady_clock::now();
    bool clockRunning = false;
    int zoneMinutes = 0;
    bool dst = false;

    std::string webRoot;

    long long utcNow() const;
    // Seconds the local epoch runs ahead of UTC.
    long long localOffset() const { return 60LL * zoneMinutes + (dst ? 3600 : 0); }
    const ChannelData* findChannel(int mode, int major, int minor) const;
};

TvState& state();

// Big-endian UTF-16 to UTF-8 as the TV's web module writes texts: lone
// surrogates become U+FFFD and the text ends at its first line break.
std::string utf16beToUtf8(const std::string& bytes);

}  // namespace tvapp

#endif
