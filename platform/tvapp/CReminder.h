#ifndef TVAPP_CREMINDER_H
#define TVAPP_CREMINDER_H

#include <string>
#include <vector>

#include "TCProgram.h"

class CData {
public:
    virtual ~CData() = default;
};
class IData {
public:
    virtual ~IData() = default;
};

// One reminder or recording of the TV's reminder manager (a copy).
// Times: StartTime() in the TV's local epoch seconds (UNIX seconds plus the
// zone offset and the daylight-saving hour), Duration() in seconds.
class CRemindInfo : public CData, public IData {
public:
    CRemindInfo() = default;
    CRemindInfo(const CRemindInfo&) = default;
    CRemindInfo& operator=(const CRemindInfo&) = default;

    void Initialise() { *this = CRemindInfo(); }
    // From a guide programme (creation method 0) with that reservation type.
    void Set(const TCProgram& programme, int reserveType);
    void SetRecording(const TCProgram& programme) { Set(programme, 1); }
    void SetTimerViewing(const TCProgram& programme) { Set(programme, 0); }
    // A hand-made reminder's channel.
    void Set(unsigned short major, unsigned short minor, unsigned short ptc, unsigned short digitalType,
             unsigned short programNumber);
    void SetStartTime(long long localEpoch) { m_start = localEpoch; }
    void SetDuration(long long seconds) { m_duration = seconds; }
    void SetRepeat(int type, unsigned char dayMask) {
        m_repeatType = type;
        m_dayMask = dayMask;
    }
    void SetReserveType(int type) { m_reserveType = type; }
    void SetCreationMethod(int method) { m_creationMethod = method; }

    long long StartTime() const { return m_start; }
    long long Duration() const { return m_duration; }
    int ReserveType() const { return m_reserveType; }
    int CreationMethod() const { return m_creationMethod; }
    int RepeatType() const { return m_repeatType; }
    unsigned char ManualRepeat() const { return m_dayMask; }
    long UID() const { return m_uid; }
    int EventId() const { return m_eventId; }
    int ChannelType() const { return m_channelType; }
    int Major() const { return m_major; }
    int Minor() const { return m_minor; }
    int PTC() const { return m_ptc; }
    int ProgramNumber() const { return m_programNumber; }
    // The title with its units in big-endian byte order; the synopsis in
    // the processor's own order.
    const std::u16string& GetTitle() const { return m_title; }
    const std::u16string& Synopsis() const { return m_synopsis; }
    // The programme details of the reminder (channel number, UNIX start and
    // end, event id, title).
    void CopyDetailsInto(TCProgram& programme) const;

    // The manager's own.
    void SetUID(long uid) { m_uid = uid; }
    void SetTitle(const std::u16string& bigEndianUnits) { m_title = bigEndianUnits; }
    void SetEventId(int eventId) { m_eventId = eventId; }
    void SetChannelType(int type) { m_channelType = type; }

private:
    long long m_start = 0;
    long long m_duration = 0;
    int m_reserveType = 0;
    int m_creationMethod = 0;
    int m_repeatType = 0;
    unsigned char m_dayMask = 0;
    long m_uid = 0;
    int m_eventId = 0;
    int m_channelType = -1;
    int m_major = 0;
    int m_minor = 0;
    int m_ptc = 0;
    int m_programNumber = 0;
    std::u16string m_title;
    std::u16string m_synopsis;
};

// The TV's reminder manager. Every operation copies in or out and is safe
// from any thread.
class CReminder {
public:
    enum RESERVE_TYPE { RESERVE_VIEW = 0, RESERVE_RECORD = 1, RESERVE_RECORDING = 3, RESERVE_SERIES = 9 };

    // The manager; null when the TV has none.
    static CReminder* GetInstance();

    bool GetRemindItemByUid(long uid, CRemindInfo& reminder);
    // Every reminder (kind 2: all kinds), in the order they were added.
    bool GetRemindItemByType(int& count, std::vector<CRemindInfo>& list, int kind);
    // The reminder made from that guide programme (same channel and event).
    bool FindRemindItemFromProgram(const TCProgram& programme, CRemindInfo& reminder);
    // A stored reminder that starts at the same time.
    bool ExistSameTimeRemindItem(const CRemindInfo& reminder, CRemindInfo& duplicate);
    // The stored reminders whose span meets the reminder's.
    bool GetOverlappingRemindItems(const CRemindInfo& reminder, std::vector<CRemindInfo>& list);
    // Stores a copy and gives the reminder its new UID(). False when a
    // reminder at the same time is stored or the TV refuses (full).
    bool AddRemindItem(CRemindInfo& reminder, bool notify);
    bool UpdateRemindItemByUid(long uid, const CRemindInfo& reminder, bool notify, bool keepUid);
    bool DeleteRemindItemByUid(long uid);
    bool UserDeleteRemindItemByUid(long uid);
};

#endif
