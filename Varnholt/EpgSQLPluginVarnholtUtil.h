#ifndef VARNHOLT_EPGSQLPLUGINVARNHOLTUTIL_H
#define VARNHOLT_EPGSQLPLUGINVARNHOLTUTIL_H

#include <cstdint>

#include "CReminder.h"
#include "Container.h"
#include "TCChannel.h"
#include "TCProgram.h"

// Conversions between the TV's data and the guide web service's texts.
// Every function that returns text returns a new zero-terminated UTF-8
// buffer that the caller releases with free; null stands for absent (also
// when memory ran out).

// The logger of the guide plug-in's utility unit.
const Container::Logger& t_util_log();

struct t_tvmode_row {
    int mode;        // the TV's TCChannel::ETvMode
    int sourceType;  // what TCChannel::SetType takes for that mode's channel lists
    const char* name;
};
// The TV modes of the guide, in the order every walk over them uses.
extern const t_tvmode_row t_tvmode_table[];
extern const int t_tvmode_table_size;

char* t_alloc_copy(const char* text);

// UTF-16 units (a negative count: up to the first zero unit) into at most
// capacity bytes including the terminating zero, which is always written.
// Surrogate pairs become one character; a surrogate not in a well-formed
// pair becomes U+FFFD. A character that does not fit ends the output.
// Bytes written without the zero, or -1 for a null argument or a capacity
// below 1.
int t_conv_UTF16_to_UTF8(const uint16_t* source, int count, unsigned char* destination, int capacity);
// A TV string (big-endian UTF-16, length in bytes) to UTF-8, cut at its
// first line break. The buffer is released with free when release is
// nonzero (not when it is null or shorter than one unit).
char* t_change_PirelStr_to_UTF8(unsigned char* buffer, int length, int release);
// UTF-8 (a negative count: up to the zero byte) into at most capacity
// units including the zero unit, which is always written; ill-formed
// sequences are skipped. Units written without the zero, or -1.
int t_conv_UTF8_to_UTF16(const unsigned char* source, int count, uint16_t* destination, int capacity);
// UTF-8 to a TV string: a zero-filled 1024-byte buffer of big-endian units.
unsigned char* t_change_UTF8_to_PirelStr(const char* text);

// "YYYY-MM-DDThh:mm:ss+hh:mm" in the TV's local time (its zone and
// daylight saving); the offset includes the daylight-saving hour, so the
// text names the same instant.
char* t_get_ISO8601_from_UNIX(int64_t seconds);
// UNIX seconds of an ISO 8601 text with a zone ('Z', '+', a blank standing
// for a '+' decoded from a URL, or '-'); *valid (may be null) tells whether
// the text was readable, so every second is a possible result.
int64_t t_get_UNIX_from_ISO8601(const char* text, bool* valid);
// Seconds the TV's local epoch runs ahead of UTC.
int64_t t_get_time_offset();
int64_t t_get_current_UNIX_time();

char* t_get_name_from_tvmode(int mode);
int t_get_srctype_from_tvmode(int mode);
int t_get_tvmode_from_name(const char* name);
char* t_get_schedule_status_str(int reserveType);

char* t_get_channel_id(int mode, int major, int minor);
char* t_get_program_id2(int mode, int major, int minor, int eventId);
char* t_get_program_id(const TCChannel* channel, const TCProgram* programme);
char* t_get_schedule_id(const CRemindInfo* reminder);
char* t_get_schedule_program_id(const TCChannel* channel, const CRemindInfo* reminder);

char* t_get_channel_name(const TCChannel* channel);
char* t_get_channel_path(const TCChannel* channel);
char* t_get_channel_num(const TCChannel* channel);
char* t_get_channel_service_type(const TCChannel* channel);
char* t_get_program_name(const TCProgram* programme);
char* t_get_program_sysnopsis(const TCProgram* programme);
char* t_get_program_scrambled(const TCChannel* channel, const TCProgram* programme);
char* t_get_schedule_name(const CRemindInfo* reminder);
char* t_get_schedule_synopsis(const CRemindInfo* reminder);
char* t_get_schedule_repeat(const CRemindInfo* reminder);
char* t_get_schedule_storage_path(const CRemindInfo* reminder);
char* t_get_schedule_recent_path(const CRemindInfo* reminder);
char* t_get_schedule_method(const CRemindInfo* reminder);
// The repeat type of a text (0 once, 1 every day, 2 weekdays, 3 weekend,
// 4 chosen days, 5 none) and its day mask (bit 0 Sunday … bit 6 Saturday).
int t_get_repeat_type(const char* text, unsigned char* dayMask);

#endif
