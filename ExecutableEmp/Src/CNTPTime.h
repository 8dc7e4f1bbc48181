#ifndef PAYDOCK_CNTPTIME_H
#define PAYDOCK_CNTPTIME_H

#include <sys/time.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

// One NTP exchange: the request, then the answer, in the one packet.
struct NTPInfo {
    // Transmit seconds (since 1900) of the last request, host order.
    uint32_t sentSeconds;
    // The packet in network order; byte 0 leap/version/mode, 1 stratum,
    // 24-31 originate, 40-47 transmit time stamp.
    unsigned char packet[48];
    // 48 before an exchange; then the bytes received.
    int len;
    // The transmit stamps (seconds and a random fraction) of every request
    // of this exchange: an answer to an earlier one that comes late still
    // counts, and no other does.
    uint64_t sent[4];
    int sentCount;
};

// Where the HTTP Date header of one time query goes.
struct DateRecord {
    bool captured = false;
    time_t seconds = 0;
};

// A time for the module that does not rest on the device clock: the Date
// header of one of two web servers (plain HTTP by address, 2 s each), else
// one NTP exchange (4 tries, 3 s each), so a first query may take about
// 16 s when no source answers. The servers are settings (BillingSettings).
// No time before the program was built is believed. Neither source is
// authenticated: a network attacker can set the time (a known limit).
// Results are 0, or FAILED with no time. Any thread; no shared state.
class CNTPTime {
public:
    static constexpr int FAILED = 35;
    static constexpr uint32_t NTP_TO_UNIX = 2208988800u;

    ~CNTPTime() {}

    int GetTrustTime(timeval* out) { return GetNTPTime(out); }
    int GetNTPTime(timeval* out);
    // Seconds from the first web server that gives a Date header.
    int getTimeInfo_HTTPprotocol(timeval* out);
    // One exchange with the NTP server; len must be 48.
    int getTimeInfo_NTPprotocol(NTPInfo* info);
    // A client request (version 3, mode 3) with a fresh transmit stamp.
    int makeClientMsg(NTPInfo* info);
    // 0 for a whole server answer, synchronised (leap indicator not 3,
    // stratum 1 to 15), version 3 or more, to one of this exchange's
    // requests, with a transmit time.
    int varifyNTPTimeInfo(NTPInfo* info);
    // out = transmit seconds as Unix seconds (modulo 2^32, so right until
    // 2106); FAILED for a time before the build.
    int calcNTPTime(NTPInfo* info, timeval* out);

    // A "Date: Tue, 15 Dec 2026 20:00:00 GMT" line as seconds since 1970
    // UTC; false for any other line, one lacking a field, or with a month or
    // field out of range.
    static bool readDateLine(const char* line, size_t length, time_t* seconds);
    // When this program was built: the earliest time it believes.
    static time_t buildTime();
};

// The first IPv4 address of host (a text) into the IPv4 socket address;
// 0, or -1.
int get_time_info_helper(const void* host, void* address);
// curl's header function of the Date query: takes the first good Date line
// into the record and ends the transfer there.
size_t info_htt_pprotocol_callback2(const char* line, size_t size, size_t count, void* record);
// curl's write function of the Date query: the body is not wanted.
size_t info_htt_pprotocol_callback(const char* data, size_t size, size_t count, void* unused);

#endif
