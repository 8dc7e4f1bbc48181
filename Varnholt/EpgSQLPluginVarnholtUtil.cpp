#include "EpgSQLPluginVarnholtUtil.h"

#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "TvServices.h"

namespace {

const Container::Logger& utilLog = Container::Logger::logger("Varnholt/EpgSQLPluginVarnholtUtil");

struct ServiceTypeRow {
    int number;
    const char* name;
};
const ServiceTypeRow t_service_type_table[] = {{0, "ALL"},  {1, "TV"},       {2, "RADIO"},    {3, "OTHER"},
                                               {4, "FREE"}, {5, "SCRAMBLE"}, {6, "SEARCHED"}, {7, "ANALOG"}};
const int kServiceTypes = sizeof t_service_type_table / sizeof t_service_type_table[0];

char* copyOf(const std::string& text) {
    return t_alloc_copy(text.c_str());
}

bool isHigh(unsigned u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool isLow(unsigned u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

// A TV text read through one of its length/copy pairs, as UTF-8.
template <class Object, class LengthFn, class CopyFn>
char* tvText(const Object* object, LengthFn length, CopyFn copy) {
    if (!object) return nullptr;
    int bytes = (object->*length)();
    if (bytes < 1) return nullptr;
    unsigned char* buffer = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(bytes) + 1));
    if (!buffer) return nullptr;
    if (!(object->*copy)(buffer, bytes)) {
        std::free(buffer);
        return nullptr;
    }
    return t_change_PirelStr_to_UTF8(buffer, bytes, 1);
}

short asShort(int value) {
    return static_cast<short>(value);
}

// The web service's fixed-size texts: formatted, then cut to size - 1
// characters as a buffer of that size holds them.
char* formatted(size_t size, const char* format, ...) __attribute__((format(printf, 2, 3)));
char* formatted(size_t size, const char* format, ...) {
    char text[96];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (size < sizeof text) text[size - 1] = '\0';
    return t_alloc_copy(text);
}

}  // namespace

const Container::Logger& t_util_log() {
    return utilLog;
}

const t_tvmode_row t_tvmode_table[] = {
    {0, 2, "AIR"},       {1, 4, "CABLE"},          {2, 6, "POD"},
    {3, 7, "SATELLITE"}, {4, 8, "FREESAT"},        {5, 9, "CANALDIGITALSAT"},
    {6, 10, "TIVUSAT"},  {7, 11, "CD_TVV"},        {8, 14, "ASTRA_HD_PLUS"},
    {9, 15, "TNTSAT"},   {10, 16, "DIGITAL_PLUS"}, {11, 17, "CYFRA_PLUS"},
    {12, 18, "DSMART"},  {13, 19, "DIGITURK"},     {19, 22, "CI_OP_1"},
    {20, 23, "CI_OP_2"}, {22, 12, "BS"},           {23, 13, "CS"}};
const int t_tvmode_table_size = sizeof t_tvmode_table / sizeof t_tvmode_table[0];

char* t_alloc_copy(const char* text) {
    if (!text) return nullptr;
    const size_t length = std::strlen(text);
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy) std::memcpy(copy, text, length + 1);
    return copy;
}

int t_conv_UTF16_to_UTF8(const uint16_t* source, int count, unsigned char* destination, int capacity) {
    if (!source || !destination || capacity < 1) return -1;
    int written = 0;
    int i = 0;
    auto more = [&](int at) { return (count < 0 || at < count) && source[at] != 0; };
    while (more(i) && written + 1 < capacity) {
        unsigned cp = source[i];
        int used = 1;
        if (isHigh(cp) && more(i + 1) && isLow(source[i + 1])) {
            cp = 0x10000 + ((cp & 0x3FF) << 10 | (source[i + 1] & 0x3FFu));
            used = 2;
        } else if (isHigh(cp) || isLow(cp)) {
            cp = 0xFFFD;
        }
        const int bytes = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
        if (written + bytes >= capacity) break;
        unsigned char* out = destination + written;
        if (bytes == 1) {
            out[0] = static_cast<unsigned char>(cp);
        } else if (bytes == 2) {
            out[0] = static_cast<unsigned char>(0xC0 | cp >> 6);
            out[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        } else if (bytes == 3) {
            out[0] = static_cast<unsigned char>(0xE0 | cp >> 12);
            out[1] = static_cast<unsigned char>(0x80 | (cp >> 6 & 0x3F));
            out[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        } else {
            out[0] = static_cast<unsigned char>(0xF0 | cp >> 18);
            out[1] = static_cast<unsigned char>(0x80 | (cp >> 12 & 0x3F));
            out[2] = static_cast<unsigned char>(0x80 | (cp >> 6 & 0x3F));
            out[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        }
        written += bytes;
        i += used;
    }
    destination[written] = 0;
    return written;
}

char* t_change_PirelStr_to_UTF8(unsigned char* buffer, int length, int release) {
    const int units = length / 2;
    if (!buffer || units < 1) return nullptr;
    std::vector<uint16_t> source(static_cast<size_t>(units));
    for (int i = 0; i < units; ++i)
        source[static_cast<size_t>(i)] = static_cast<uint16_t>(buffer[2 * i] << 8 | buffer[2 * i + 1]);
    const int capacity = 3 * units + 1;
    unsigned char* text = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(capacity)));
    if (text) {
        t_conv_UTF16_to_UTF8(source.data(), units, text, capacity);
        const size_t line = std::strcspn(reinterpret_cast<char*>(text), "\r\n");
        text[line] = 0;
    }
    if (release) std::free(buffer);
    return reinterpret_cast<char*>(text);
}

int t_conv_UTF8_to_UTF16(const unsigned char* source, int count, uint16_t* destination, int capacity) {
    if (!source || !destination || capacity < 1) return -1;
    int written = 0;
    int i = 0;
    auto within = [&](int at) { return (count < 0 || at < count) && source[at] != 0; };
    while (within(i) && written + 1 < capacity) {
        const unsigned char lead = source[i];
        int length = 0;
        unsigned cp = 0;
        if (lead < 0x80)
            length = 1, cp = lead;
        else if ((lead & 0xE0) == 0xC0)
            length = 2, cp = lead & 0x1F;
        else if ((lead & 0xF0) == 0xE0)
            length = 3, cp = lead & 0x0F;
        else if ((lead & 0xF8) == 0xF0)
            length = 4, cp = lead & 0x07;
        else if ((lead & 0xFC) == 0xF8)
            length = -5;
        else if ((lead & 0xFE) == 0xFC)
            length = -6;
        if (length == 0) {  // a stray continuation byte
            ++i;
            continue;
        }
        if (length < 0) {  // five- and six-byte forms are skipped whole
            int skipped = 1;
            while (skipped < -length && within(i + skipped)) ++skipped;
            if (skipped < -length) break;
            i += skipped;
            continue;
        }
        bool cut = false;
        for (int k = 1; k < length; ++k) {
            if (!within(i + k)) {
                cut = true;
                break;
            }
            cp = cp << 6 | (source[i + k] & 0x3Fu);
        }
        if (cut) break;
        if (length == 4) {
            if (written + 2 >= capacity) break;
            cp -= 0x10000;
            destination[written++] = static_cast<uint16_t>(0xD800 | (cp >> 10 & 0x3FF));
            destination[written++] = static_cast<uint16_t>(0xDC00 | (cp & 0x3FF));
        } else {
            destination[written++] = static_cast<uint16_t>(cp);
        }
        i += length;
    }
    destination[written] = 0;
    return written;
}

unsigned char* t_change_UTF8_to_PirelStr(const char* text) {
    if (!text) return nullptr;
    const int bytes = 1024;
    unsigned char* buffer = static_cast<unsigned char*>(std::calloc(1, bytes));
    if (!buffer) return nullptr;
    uint16_t units[bytes / 2];
    const int written =
        t_conv_UTF8_to_UTF16(reinterpret_cast<const unsigned char*>(text), -1, units, bytes / 2);
    for (int i = 0; i < written; ++i) {
        buffer[2 * i] = static_cast<unsigned char>(units[i] >> 8);
        buffer[2 * i + 1] = static_cast<unsigned char>(units[i] & 0xFF);
    }
    return buffer;
}

char* t_get_ISO8601_from_UNIX(int64_t seconds) {
    int reserved = 0;
    int minutes = 0;
    g_pAppTV->GetTimeZone(reserved, minutes);
    // The offset names the daylight-saving hour too, so that the text
    // denotes the instant it was made from.
    const long offset = 60L * minutes + (CTimerUtil::FlagDST() ? 3600 : 0);
    const time_t local = static_cast<time_t>(seconds + offset);
    struct tm broken;
    if (!gmtime_r(&local, &broken)) return nullptr;
    const long zone = std::labs(offset);
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", broken.tm_year + 1900,
                  broken.tm_mon + 1, broken.tm_mday, broken.tm_hour, broken.tm_min, broken.tm_sec,
                  offset >= 0 ? '+' : '-', zone / 3600, zone % 3600 / 60);
    return t_alloc_copy(text);
}

int64_t t_get_UNIX_from_ISO8601(const char* text, bool* valid) {
    if (valid) *valid = false;
    if (!text) return -1;
    const char* p = text;
    auto digits = [&p](int count, int& value) {
        value = 0;
        for (int k = 0; k < count; ++k, ++p) {
            if (*p < '0' || *p > '9') return false;
            value = value * 10 + (*p - '0');
        }
        return true;
    };
    auto separator = [&p]() {
        if (*p == '\0') return false;
        ++p;
        return true;
    };
    int year, month, day, hour, minute, second;
    if (!digits(4, year) || !separator() || !digits(2, month) || !separator() || !digits(2, day) ||
        !separator() || !digits(2, hour) || !separator() || !digits(2, minute) || !separator() ||
        !digits(2, second))
        return -1;
    if (month < 1 || month > 12) return -1;
    if (*p == '.') {
        ++p;
        while (*p >= '0' && *p <= '9') ++p;
    }
    int sign = 0;
    if (*p == '+' || *p == ' ')
        sign = 1;
    else if (*p == '-')
        sign = -1;
    else if (*p != 'Z' && *p != 'z')
        return -1;
    ++p;
    int64_t offset = 0;
    if (sign) {
        int zoneHours = 0, zoneMinutes = 0;
        for (int k = 0; k < 2 && *p >= '0' && *p <= '9'; ++k, ++p) zoneHours = zoneHours * 10 + (*p - '0');
        if (*p) {
            if (*p == ':') ++p;
            for (int k = 0; k < 2 && *p >= '0' && *p <= '9'; ++k, ++p)
                zoneMinutes = zoneMinutes * 10 + (*p - '0');
        }
        offset = sign * (3600LL * zoneHours + 60LL * zoneMinutes);
    }
    // Days since 1970-01-01 in the Gregorian calendar, century rule included.
    const int64_t y = month <= 2 ? year - 1 : year;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yearOfEra = y - era * 400;
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    const int64_t days = era * 146097 + dayOfEra - 719468;
    if (valid) *valid = true;
    return 86400 * days + 3600LL * hour + 60LL * minute + second - offset;
}

int64_t t_get_time_offset() {
    int reserved = 0;
    int minutes = 0;
    g_pAppTV->GetTimeZone(reserved, minutes);
    return 60LL * minutes + (CTimerUtil::FlagDST() ? 3600 : 0);
}

int64_t t_get_current_UNIX_time() {
    const int64_t now = CTimerUtil::GetCurrentEpochTime() - t_get_time_offset();
    char* text = t_get_ISO8601_from_UNIX(now);
    utilLog.error("Current Time (U) : %s", text ? text : "");
    std::free(text);
    return now;
}

char* t_get_name_from_tvmode(int mode) {
    if (t_tvmode_table[t_tvmode_table_size - 1].mode != 23)
        utilLog.warning("#### WebServer's EPG service should be updated! TV mode list is changed! ####");
    for (int i = 0; i < t_tvmode_table_size; ++i)
        if (t_tvmode_table[i].mode == mode) return t_alloc_copy(t_tvmode_table[i].name);
    return nullptr;
}

int t_get_srctype_from_tvmode(int mode) {
    for (int i = 0; i < t_tvmode_table_size; ++i)
        if (t_tvmode_table[i].mode == mode) return t_tvmode_table[i].sourceType;
    return -1;
}

int t_get_tvmode_from_name(const char* name) {
    if (!name) return -1;
    for (int i = 0; i < t_tvmode_table_size; ++i)
        if (strcasecmp(t_tvmode_table[i].name, name) == 0) return t_tvmode_table[i].mode;
    return -1;
}

char* t_get_schedule_status_str(int reserveType) {
    switch (reserveType) {
        case 0:
            return t_alloc_copy("VIEW");
        case 1:
        case 2:
        case 6:
        case 7:
        case 9:
        case 10:
            return t_alloc_copy("RECORD");
        case 3:
            return t_alloc_copy("RECORDING");
        default:
            return t_alloc_copy("NONE");
    }
}

char* t_get_channel_id(int mode, int major, int minor) {
    if (asShort(minor) > 0) return formatted(20, "cid-%03d-%d-%d", mode, asShort(major), asShort(minor));
    return formatted(20, "cid-%03d-%d", mode, asShort(major));
}

char* t_get_program_id2(int mode, int major, int minor, int eventId) {
    return formatted(26, "pid-%03d-%d-%d-%d", mode, asShort(major),
                     std::abs(static_cast<int>(asShort(minor))), eventId);
}

char* t_get_program_id(const TCChannel* channel, const TCProgram* programme) {
    if (!channel || !programme) return nullptr;
    return t_get_program_id2(channel->TvMode(), channel->Major(), channel->Minor(), programme->EventId());
}

char* t_get_schedule_id(const CRemindInfo* reminder) {
    if (!reminder) return nullptr;
    return formatted(18, "sch_id_%d", static_cast<int>(reminder->UID()));
}

char* t_get_schedule_program_id(const TCChannel* channel, const CRemindInfo* reminder) {
    if (!channel || !reminder || reminder->CreationMethod() != 0) return nullptr;
    return t_get_program_id2(channel->TvMode(), channel->Major(), channel->Minor(), reminder->EventId());
}

char* t_get_channel_name(const TCChannel* channel) {
    return tvText(channel, &TCChannel::GetChannelNameLength, &TCChannel::GetChannelName);
}

char* t_get_channel_path(const TCChannel* channel) {
    if (!channel) return nullptr;
    char* id = t_get_channel_id(channel->TvMode(), channel->Major(), channel->Minor());
    if (!id) return nullptr;
    char* path = copyOf(std::string("/ws/epg2/channels/") + id);
    std::free(id);
    return path;
}

char* t_get_channel_num(const TCChannel* channel) {
    if (!channel) return nullptr;
    const int major = asShort(channel->Major());
    const int minor = asShort(channel->Minor());
    if (minor >= 1) return formatted(12, "%d-%d", major, minor);
    return formatted(12, "%d", major);
}

char* t_get_channel_service_type(const TCChannel* channel) {
    if (!channel) return nullptr;
    if (t_service_type_table[kServiceTypes - 1].number != 7)
        utilLog.warning("#### WebServer's Channel Service Type must be updated! Enum is changed! ####");
    const int type = channel->ServiceType() & 0xFF;
    for (int i = 0; i < kServiceTypes; ++i)
        if (t_service_type_table[i].number == type) return t_alloc_copy(t_service_type_table[i].name);
    return t_alloc_copy("UNKNOWN");
}

char* t_get_program_name(const TCProgram* programme) {
    return tvText(programme, &TCProgram::TitleLength, &TCProgram::GetTitle);
}

char* t_get_program_sysnopsis(const TCProgram* programme) {
    return tvText(programme, &TCProgram::ExtendedTextLength, &TCProgram::GetExtendedText);
}

char* t_get_program_scrambled(const TCChannel* channel, const TCProgram* programme) {
    const bool scrambled = (channel && channel->FlagScrambled()) || (programme && programme->FreeCAMode());
    return t_alloc_copy(scrambled ? "true" : "false");
}

char* t_get_schedule_name(const CRemindInfo* reminder) {
    if (!reminder || reminder->GetTitle().empty()) return nullptr;
    const std::u16string& title = reminder->GetTitle();
    const size_t bytes = 2 * (title.size() + 1);
    unsigned char* buffer = static_cast<unsigned char*>(std::malloc(bytes));
    if (!buffer) return nullptr;
    std::memcpy(buffer, title.c_str(), bytes);  // the units' bytes lie big-endian already
    return t_change_PirelStr_to_UTF8(buffer, static_cast<int>(bytes), 1);
}

char* t_get_schedule_synopsis(const CRemindInfo* reminder) {
    if (!reminder) return nullptr;
    const std::u16string& synopsis = reminder->Synopsis();
    const int capacity = static_cast<int>(3 * synopsis.size() + 1);
    unsigned char* text = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(capacity)));
    if (!text) return nullptr;
    t_conv_UTF16_to_UTF8(reinterpret_cast<const uint16_t*>(synopsis.c_str()), -1, text, capacity);
    return reinterpret_cast<char*>(text);
}

char* t_get_schedule_repeat(const CRemindInfo* reminder) {
    if (!reminder) return nullptr;
    if (reminder->ReserveType() == 9) return t_alloc_copy("SERIES");
    switch (reminder->RepeatType()) {
        case 0:
            return t_alloc_copy("ONCE");
        case 1:
            return t_alloc_copy("EVERYDAY");
        case 2:
            return t_alloc_copy("MON|TUE|WED|THU|FRI");
        case 3:
            return t_alloc_copy("SAT|SUN");
        case 4: {
            static const char* const kDays[] = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};
            std::string days;
            for (int bit = 0; bit < 7; ++bit) {
                if (!(reminder->ManualRepeat() & (1 << bit))) continue;
                if (!days.empty()) days += "|";
                days += kDays[bit];
            }
            return copyOf(days);
        }
        default:
            return nullptr;
    }
}

char* t_get_schedule_storage_path(const CRemindInfo*) {
    return nullptr;
}

char* t_get_schedule_recent_path(const CRemindInfo*) {
    return nullptr;
}

char* t_get_schedule_method(const CRemindInfo* reminder) {
    if (!reminder) return nullptr;
    if (reminder->CreationMethod() == 0) return t_alloc_copy("EPG");
    if (reminder->CreationMethod() == 1) return t_alloc_copy("Manual");
    return nullptr;
}

int t_get_repeat_type(const char* text, unsigned char* dayMask) {
    if (dayMask) *dayMask = 0;
    if (!text) return 5;
    if (strcasecmp(text, "ONCE") == 0) return 0;
    if (strcasecmp(text, "EVERYDAY") == 0) return 1;
    static const char* const kDays[] = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};
    unsigned char mask = 0;
    for (int bit = 0; bit < 7; ++bit)
        if (strcasestr(text, kDays[bit])) mask = static_cast<unsigned char>(mask | 1 << bit);
    if (dayMask) *dayMask = mask;
    if (mask == 0) return 5;
    if (mask == 62) return 2;
    if (mask == 65) return 3;
    return 4;
}
