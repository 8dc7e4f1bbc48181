#include "CReminder.h"

#include "TvState.h"

namespace {

std::u16string unitsOf(const std::string& utf16be, bool keepBigEndianBytes) {
    std::u16string units;
    for (size_t i = 0; i + 1 < utf16be.size(); i += 2) {
        const unsigned char high = static_cast<unsigned char>(utf16be[i]);
        const unsigned char low = static_cast<unsigned char>(utf16be[i + 1]);
        // The title keeps the bytes as they lie (big-endian in memory); the
        // synopsis holds the values.
        units.push_back(keepBigEndianBytes ? static_cast<char16_t>(low << 8 | high)
                                           : static_cast<char16_t>(high << 8 | low));
    }
    return units;
}

bool overlaps(const CRemindInfo& a, const CRemindInfo& b) {
    const long long aEnd = a.StartTime() + (a.Duration() > 0 ? a.Duration() : 1);
    const long long bEnd = b.StartTime() + (b.Duration() > 0 ? b.Duration() : 1);
    return a.StartTime() < bEnd && b.StartTime() < aEnd;
}

}  // namespace

void CRemindInfo::Set(const TCProgram& programme, int reserveType) {
    tvapp::TvState& tv = tvapp::state();
    std::lock_guard<std::recursive_mutex> lock(tv.mutex);
    m_reserveType = reserveType;
    m_creationMethod = 0;
    m_repeatType = 0;
    m_dayMask = 0;
    m_channelType = TCChannel::GetDigitalChType(programme.TvMode());
    m_major = programme.Major();
    m_minor = programme.Minor();
    if (const tvapp::ChannelData* channel = tv.findChannel(programme.TvMode(), m_major, m_minor)) {
        m_ptc = channel->ptc;
        m_programNumber = channel->programNumber;
    }
    m_eventId = programme.EventId();
    m_start = static_cast<long long>(programme.StartTime()) + tv.localOffset();
    m_duration = static_cast<long long>(programme.EndTime()) - programme.StartTime();
    std::string title(static_cast<size_t>(programme.TitleLength()), '\0');
    int length = programme.TitleLength();
    programme.GetTitle(reinterpret_cast<unsigned char*>(&title[0]), length);
    m_title = unitsOf(title, true);
    std::string text(static_cast<size_t>(programme.ExtendedTextLength()), '\0');
    length = programme.ExtendedTextLength();
    programme.GetExtendedText(reinterpret_cast<unsigned char*>(&text[0]), length);
    m_synopsis = unitsOf(text, false);
}

void CRemindInfo::Set(unsigned short major, unsigned short minor, unsigned short ptc,
                      unsigned short digitalType, unsigned short programNumber) {
    m_major = major;
    m_minor = minor;
    m_ptc = ptc;
    m_channelType = digitalType;
    m_programNumber = programNumber;
}

void CRemindInfo::CopyDetailsInto(TCProgram& programme) const {
    tvapp::TvState& tv = tvapp::state();
    std::lock_guard<std::recursive_mutex> lock(tv.mutex);
    const long long start = m_start - tv.localOffset();
    std::string title;
    for (const char16_t unit : m_title) {
        title.push_back(static_cast<char>(unit & 0xFF));
        title.push_back(static_cast<char>(unit >> 8));
    }
    programme.Fill(TCChannel::GetTVMode(m_channelType), m_major, m_minor, m_eventId,
                   static_cast<uint32_t>(start), static_cast<uint32_t>(start + m_duration), title,
                   std::string(), false, false, std::string(), {});
}

CReminder* CReminder::GetInstance() {
    static CReminder manager;
    tvapp::TvState& tv = tvapp::state();
    std::lock_guard<std::recursive_mutex> lock(tv.mutex);
    return tv.hasReminderManager ? &manager : nullptr;
}

bool CReminder::GetRemindItemByUid(long uid, CRemindInfo& reminder) {
    tvapp::TvState& tv = tvapp::state();
    std::lock_guard<std::recursive_mutex> lock(tv.mutex);
    for (const CRemindInfo& stored : tv.reminders) {
        if (stored.UID() == uid) {
            reminder = stored;
            return true;
        }
    }
    return false;
}

bool CReminder::GetRemindItemByType(int& count, std::vector<CRemindInfo>& list, int) {
    tvapp::TvState& tv = tvapp::state();
    std::lock_guard<std::recursive_mutex> lock(tv.mutex);
    list = tv.reminders;
    count = static_cast<int>(list.size());
    return true;
}

bool CReminder::FindRemindItemFromProgram(const TCProgram& programme, CRemindInfo& reminder) {
    tvapp::TvState& tv = tvapp::state();
    tv.lookupHold.waitIfHeld();
    std::lock_guard<std::recursive_mutex> lock(tv.mutex);
    for (const CRemindInfo& stored : tv.reminders) {
        if (stored.CreationMethod() == 0 &&
            TCChannel::GetTVMode(stored.ChannelType()) == programme.TvMode() &&
            stored.Major() == programme.Major() && stored.Minor() == programme.Minor() &&
            stored.EventId() == programme.EventId()) {
            reminder = stored;
            return true;
        }
    }
    return false;
}

bool CReminder::ExistSameTimeRemindItem(const CRemindInfo& reminder, CRemindInfo& duplicate) {
    tvapp::TvState& tv = tvapp::state();
    std::lock_guard<std::recursive_mutex> lock(tv.mutex);
    for (const CRemindInfo& stored : tv.reminders) {
        if (stored.StartTime() == reminder.StartTime()) {
            duplicate = stored;
            return true;
        }
    }
    return false;
}

bool CReminder::GetOverlappingRemindItems(const CRemindInfo& reminder, std::vector<CRemindInfo>& list) {
    tvapp::TvState& tv = tvapp::state();
    std::lock_guard<std::recursive_mutex> lock(tv.mutex);
    list.clear();
    for (const CRemindInfo& stored : tv.reminders)
        if (overlaps(stored, reminder)) list.push_back(stored);
    return true;
}

bool CReminder::AddRemindItem(CRemindInfo& reminder, bool) {
    tvapp::TvState& tv = tvapp::state();
    std::lock_guard<std::recursive_mutex> lock(tv.mutex);
    CRemindInfo duplicate;
    if (tv.failAdds > 0) {
        --tv.failAdds;
        return false;
    }
    if (ExistSameTimeRemindItem(reminder, duplicate)) return false;
    reminder.SetUID(tv.nextUid++);
    tv.reminders.push_back(reminder);
    return true;
}

bool CReminder::UpdateRemindItemByUid(long uid, const CRemindInfo& reminder, bool, bool) {
    tvapp::TvState& tv = tvapp::state();
    std::lock_guard<std::recursive_mutex> lock(tv.mutex);
    if (tv.failUpdates > 0) {
        --tv.failUpdates;
        return false;
    }
    for (CRemindInfo& stored : tv.reminders) {
        if (stored.UID() == uid) {
            stored = reminder;
            stored.SetUID(uid);
            return true;
        }
    }
    return false;
}

bool CReminder::DeleteRemindItemByUid(long uid) {
    tvapp::TvState& tv = tvapp::state();
    std::lock_guard<std::recursive_mutex> lock(tv.mutex);
    for (auto it = tv.reminders.begin(); it != tv.reminders.end(); ++it) {
        if (it->UID() == uid) {
            tv.reminders.erase(it);
            return true;
        }
    }
    return false;
}

bool CReminder::UserDeleteRemindItemByUid(long uid) {
    return DeleteRemindItemByUid(uid);
}
