#include "CNTPTime.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "BillingLog.h"
#include "BillingSettings.h"
#include "CurlGlobal.h"

namespace {

constexpr long kDateTimeoutMs = 2000;
constexpr int kNtpAttempts = 4;
constexpr int kNtpWaitMs = 3000;
constexpr size_t kMaxDateLine = 50;
constexpr size_t kMaxLookupBuffer = 64 * 1024;

// Whether a datagram comes within ms, going on after signals: an interrupted
// wait would count as no answer and send the next request at once.
bool answerWithin(pollfd* ready, int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        // Rounded up, so that the rest of the wait never ends it early.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        ready->revents = 0;
        const int result = ::poll(ready, 1, left > 0 ? static_cast<int>(left) : 0);
        if (result > 0) return ready->revents & POLLIN;
        if (result == 0 || errno != EINTR) return false;
    }
}

const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

uint64_t stampAt(const unsigned char* bytes) {
    uint64_t stamp = 0;
    for (int i = 0; i < 8; ++i) stamp = (stamp << 8) | bytes[i];
    return stamp;
}

// A socket address for host, port 123; false when it does not resolve.
bool ntpAddress(const std::string& host, sockaddr_in& address) {
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(123);
    return !host.empty() && get_time_info_helper(host.c_str(), &address) == 0;
}

}  // namespace

int get_time_info_helper(const void* host, void* address) {
    if (!host || !address) return -1;
    std::vector<char> buffer(512);
    hostent entry;
    hostent* result = nullptr;
    int error = 0;
    int status;
    while ((status = gethostbyname_r(static_cast<const char*>(host), &entry, buffer.data(), buffer.size(),
                                     &result, &error)) == ERANGE) {
        if (buffer.size() >= kMaxLookupBuffer) return -1;
        buffer.resize(buffer.size() * 2);
    }
    if (status != 0 || !result || result->h_addrtype != AF_INET || !result->h_addr_list[0]) return -1;
    std::memcpy(&static_cast<sockaddr_in*>(address)->sin_addr, result->h_addr_list[0], 4);
    return 0;
}

bool CNTPTime::readDateLine(const char* line, size_t length, time_t* seconds) {
    if (!line || length > kMaxDateLine || length < 5 || std::strncmp(line, "Date:", 5) != 0) return false;
    const std::string text(line, length);
    char weekday[26], month[26];
    int day, year, hour, minute, second;
    if (std::sscanf(text.c_str(), "Date: %25s %d %25s %d %d:%d:%d", weekday, &day, month, &year, &hour,
                    &minute, &second) != 7)
        return false;
    int monthIndex = -1;
    for (int i = 0; i < 12; ++i)
        if (std::strcmp(month, kMonths[i]) == 0) monthIndex = i;
    if (monthIndex < 0 || day < 1 || day > 31 || year < 1970 || year > 9999 || hour < 0 || hour > 23 ||
        minute < 0 || minute > 59 || second < 0 || second > 60)
        return false;
    tm broken{};
    broken.tm_sec = second;
    broken.tm_min = minute;
    broken.tm_hour = hour;
    broken.tm_mday = day;
    broken.tm_mon = monthIndex;
    broken.tm_year = year - 1900;
    *seconds = timegm(&broken);
    return true;
}

time_t CNTPTime::buildTime() {
    return static_cast<time_t>(PAYDOCK_BUILD_TIME);
}

size_t info_htt_pprotocol_callback2(const char* line, size_t size, size_t count, void* record) {
    DateRecord* date = static_cast<DateRecord*>(record);
    const size_t length = size * count;
    if (!date || date->captured) return length;
    time_t seconds;
    if (length < 5 || std::strncmp(line, "Date:", 5) != 0) return length;
    // curl hands the line with its line end.
    size_t end = length;
    while (end > 0 && (line[end - 1] == '\n' || line[end - 1] == '\r')) --end;
    if (!CNTPTime::readDateLine(line, end, &seconds)) {
        BILLING_ERR("Date line refused: %.*s", static_cast<int>(end < 60 ? end : 60), line);
        return length;
    }
    date->seconds = seconds;
    date->captured = true;
    return 0;
}

size_t info_htt_pprotocol_callback(const char*, size_t, size_t, void*) {
    return 0;
}

int CNTPTime::getTimeInfo_HTTPprotocol(timeval* out) {
    if (!out || !qox::CurlGlobal::init()) return FAILED;
    const qox::BillingSettings settings = qox::BillingSettings::load();
    for (const std::string& host : {settings.timeWebServer1, settings.timeWebServer2}) {
        sockaddr_in address{};
        if (host.empty() || get_time_info_helper(host.c_str(), &address) != 0) continue;
        char dotted[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &address.sin_addr, dotted, sizeof dotted);
        const std::string url = std::string("http://") + dotted + "/";
        CURL* curl = curl_easy_init();
        if (!curl) continue;
        DateRecord date;
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, kDateTimeoutMs);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, info_htt_pprotocol_callback2);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &date);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, info_htt_pprotocol_callback);
        curl_easy_perform(curl);  // ended early by the callbacks: only the record counts
        curl_easy_cleanup(curl);
        if (!date.captured) continue;
        if (date.seconds < buildTime()) {
            BILLING_ERR("Date of %s is before the build: %ld", host.c_str(), static_cast<long>(date.seconds));
            continue;
        }
        out->tv_sec = date.seconds;
        out->tv_usec = 0;
        return 0;
    }
    return FAILED;
}

int CNTPTime::makeClientMsg(NTPInfo* info) {
    if (!info || info->len != 48 || info->sentCount >= kNtpAttempts) return FAILED;
    std::memset(info->packet, 0, sizeof info->packet);
    info->packet[0] = 0x1B;
    info->sentSeconds = static_cast<uint32_t>(std::time(nullptr)) + NTP_TO_UNIX;
    // A random fraction tells this request's answer from any other.
    unsigned char fraction[4];
    if (RAND_bytes(fraction, sizeof fraction) != 1) return FAILED;
    const uint32_t seconds = htonl(info->sentSeconds);
    std::memcpy(info->packet + 40, &seconds, 4);
    std::memcpy(info->packet + 44, fraction, 4);
    info->sent[info->sentCount++] = stampAt(info->packet + 40);
    return 0;
}

int CNTPTime::getTimeInfo_NTPprotocol(NTPInfo* info) {
    if (!info || info->len != 48) return FAILED;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return FAILED;
    const std::string host = qox::BillingSettings::load().timeNtpServer;
    for (int attempt = 0; attempt < kNtpAttempts; ++attempt) {
        int wait = 0;
        sockaddr_in address;
        if (!ntpAddress(host, address) ||
            ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            return FAILED;
        }
        pollfd ready = {fd, POLLIN, 0};
        if (::poll(&ready, 1, 0) <= 0 || !(ready.revents & POLLIN)) {
            if (makeClientMsg(info) != 0 ||
                ::send(fd, info->packet, sizeof info->packet, MSG_NOSIGNAL) != ssize_t(sizeof info->packet)) {
                ::close(fd);
                return FAILED;
            }
            wait = kNtpWaitMs;
        }
        if (answerWithin(&ready, wait)) {
            // MSG_TRUNC: the datagram's real size, so a longer one is refused.
            const ssize_t got = ::recv(fd, info->packet, sizeof info->packet, MSG_TRUNC);
            if (got > 0) {
                ::close(fd);
                info->len = static_cast<int>(got);
                return got <= 48 ? 0 : FAILED;
            }
        }
        // A refused port reports itself on the socket; clear it for the next try.
        int error = 0;
        socklen_t size = sizeof error;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
    }
    ::close(fd);
    return FAILED;
}

int CNTPTime::varifyNTPTimeInfo(NTPInfo* info) {
    if (!info || info->len != 48) return FAILED;
    const unsigned char* packet = info->packet;
    const int leap = packet[0] >> 6;
    const int version = (packet[0] >> 3) & 7;
    const int mode = packet[0] & 7;
    const int stratum = packet[1];
    bool ours = false;
    for (int i = 0; i < info->sentCount && i < kNtpAttempts; ++i)
        ours = ours || stampAt(packet + 24) == info->sent[i];
    if (leap == 3 || version < 3 || stratum == 0 || stratum > 15 || mode != 4 || !ours ||
        stampAt(packet + 40) == 0)
        return FAILED;
    return 0;
}

int CNTPTime::calcNTPTime(NTPInfo* info, timeval* out) {
    if (!info || !out) return FAILED;
    uint32_t transmit;
    std::memcpy(&transmit, info->packet + 40, 4);
    const time_t seconds = static_cast<time_t>(static_cast<uint32_t>(ntohl(transmit) - NTP_TO_UNIX));
    if (seconds < buildTime()) {
        BILLING_ERR("NTP time is before the build: %ld", static_cast<long>(seconds));
        return FAILED;
    }
    out->tv_sec = seconds;
    out->tv_usec = 0;
    return 0;
}

int CNTPTime::GetNTPTime(timeval* out) {
    if (!out) return FAILED;
    if (getTimeInfo_HTTPprotocol(out) == 0) return 0;
    NTPInfo info{};
    info.len = 48;
    if (getTimeInfo_NTPprotocol(&info) != 0 || varifyNTPTimeInfo(&info) != 0) return FAILED;
    return calcNTPTime(&info, out);
}
