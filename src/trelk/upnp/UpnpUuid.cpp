#include "UpnpUuid.h"

#include <arpa/inet.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>

namespace quorvex {
namespace upnp {

namespace {

constexpr uint64_t GREGORIAN_TO_UNIX = 122192928000000000ULL;
constexpr uint16_t UUIDS_PER_TICK = 1024;

struct Generator {
    std::mutex mutex;  // gUUIDMutex
    uint16_t ticks = UUIDS_PER_TICK;
    uint64_t lastClock = 0;
    bool saved = false;
    uint64_t savedTime = 0;
    uint8_t savedNode[6] = {};
    uint16_t savedClockSeq = 0;
    bool haveNode = false;
    uint8_t node[6] = {};
    // Its own generator: the clock sequence needs no shared rand() state.
    std::mt19937 random{std::random_device{}()};
};

Generator& generator() {
    static Generator instance;
    return instance;
}

void md5(const void* first, size_t firstLength, const void* second, size_t secondLength,
         unsigned char digest[16]) {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    unsigned int length = 0;
    EVP_DigestInit_ex(context, EVP_md5(), nullptr);
    EVP_DigestUpdate(context, first, firstLength);
    if (secondLength) EVP_DigestUpdate(context, second, secondLength);
    EVP_DigestFinal_ex(context, digest, &length);
    EVP_MD_CTX_free(context);
}

uint64_t nextTimestamp(Generator& g) {
    uint64_t now;
    for (;;) {
        get_system_time(&now);
        if (now != g.lastClock) {
            g.ticks = 0;
            break;
        }
        if (g.ticks < UUIDS_PER_TICK) {
            ++g.ticks;
            break;
        }
    }
    g.lastClock = now;
    return now + g.ticks;
}

}  // namespace

uint64_t uuid_timestamp(const struct timeval& tv) {
    return static_cast<uint64_t>(tv.tv_sec) * 10000000ULL + static_cast<uint64_t>(tv.tv_usec) * 10ULL +
           GREGORIAN_TO_UNIX;
}

void get_system_time(uint64_t* uuid_time) {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    *uuid_time = uuid_timestamp(tv);
}

void get_random_info(unsigned char seed[16]) {
    struct {
        uint32_t seconds;
        uint32_t micros;
        char hostname[260];
    } record;
    memset(&record, 0, sizeof(record));
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    record.seconds = static_cast<uint32_t>(tv.tv_sec);
    record.micros = static_cast<uint32_t>(tv.tv_usec);
    gethostname(record.hostname, 256);
    md5(&record, sizeof(record), nullptr, 0, seed);
}

namespace {

// With the generator's lock held.
void nodeOf(Generator& g, uint8_t node[6]) {
    if (!g.haveNode) {
        unsigned char seed[16];
        get_random_info(seed);
        seed[0] |= 0x80;
        memcpy(g.node, seed, 6);
        g.haveNode = true;
    }
    memcpy(node, g.node, 6);
}

}  // namespace

void get_ieee_node_identifier(uint8_t node[6]) {
    Generator& g = generator();
    std::lock_guard<std::mutex> lock(g.mutex);
    nodeOf(g, node);
}

int uuid_create(UpnpUuid* uid) {
    Generator& g = generator();
    std::lock_guard<std::mutex> lock(g.mutex);
    const uint64_t timestamp = nextTimestamp(g);
    uint8_t node[6];
    nodeOf(g, node);
    uint16_t clockSeq;
    if (!g.saved || memcmp(node, g.savedNode, 6) != 0) {
        clockSeq = static_cast<uint16_t>(g.random() & 0xFFFF);
    } else {
        clockSeq = g.savedClockSeq;
        if (timestamp < g.savedTime) ++clockSeq;
    }
    uid->time_low = static_cast<uint32_t>(timestamp & 0xFFFFFFFF);
    uid->time_mid = static_cast<uint16_t>((timestamp >> 32) & 0xFFFF);
    uid->time_hi_and_version = static_cast<uint16_t>(((timestamp >> 48) & 0x0FFF) | 0x1000);
    uid->clock_seq_low = static_cast<uint8_t>(clockSeq & 0xFF);
    uid->clock_seq_hi_and_reserved = static_cast<uint8_t>(((clockSeq & 0x3F00) >> 8) | 0x80);
    memcpy(uid->node, node, 6);
    g.saved = true;
    g.savedTime = timestamp;
    g.savedClockSeq = clockSeq;
    memcpy(g.savedNode, node, 6);
    return 1;
}

void uuid_unpack(const UpnpUuid* u, char* out) {
    snprintf(out, UUID_TEXT_SIZE, "%8.8x-%4.4x-%4.4x-%2.2x%2.2x-%2.2x%2.2x%2.2x%2.2x%2.2x%2.2x", u->time_low,
             u->time_mid, u->time_hi_and_version, u->clock_seq_hi_and_reserved, u->clock_seq_low, u->node[0],
             u->node[1], u->node[2], u->node[3], u->node[4], u->node[5]);
}

void uuid_create_from_name(UpnpUuid* uid, UpnpUuid nsid, const void* name, int namelen) {
    unsigned char ns[16];
    const uint32_t low = htonl(nsid.time_low);
    const uint16_t mid = htons(nsid.time_mid);
    const uint16_t high = htons(nsid.time_hi_and_version);
    memcpy(ns, &low, 4);
    memcpy(ns + 4, &mid, 2);
    memcpy(ns + 6, &high, 2);
    ns[8] = nsid.clock_seq_hi_and_reserved;
    ns[9] = nsid.clock_seq_low;
    memcpy(ns + 10, nsid.node, 6);
    unsigned char digest[16];
    md5(ns, sizeof(ns), name, namelen > 0 ? static_cast<size_t>(namelen) : 0, digest);
    uint32_t digestLow;
    uint16_t digestMid;
    uint16_t digestHigh;
    memcpy(&digestLow, digest, 4);
    memcpy(&digestMid, digest + 4, 2);
    memcpy(&digestHigh, digest + 6, 2);
    uid->time_low = ntohl(digestLow);
    uid->time_mid = ntohs(digestMid);
    uid->time_hi_and_version = static_cast<uint16_t>((ntohs(digestHigh) & 0x0FFF) | 0x3000);
    uid->clock_seq_hi_and_reserved = static_cast<uint8_t>((digest[8] & 0x3F) | 0x80);
    uid->clock_seq_low = digest[9];
    memcpy(uid->node, digest + 10, 6);
}

int uuid_compare(const UpnpUuid* u1, const UpnpUuid* u2) {
    const auto order = [](uint64_t a, uint64_t b) { return a < b ? -1 : 1; };
    if (u1->time_low != u2->time_low) return order(u1->time_low, u2->time_low);
    if (u1->time_mid != u2->time_mid) return order(u1->time_mid, u2->time_mid);
    if (u1->time_hi_and_version != u2->time_hi_and_version)
        return order(u1->time_hi_and_version, u2->time_hi_and_version);
    if (u1->clock_seq_hi_and_reserved != u2->clock_seq_hi_and_reserved)
        return order(u1->clock_seq_hi_and_reserved, u2->clock_seq_hi_and_reserved);
    if (u1->clock_seq_low != u2->clock_seq_low) return order(u1->clock_seq_low, u2->clock_seq_low);
    for (int i = 0; i < 6; ++i)
        if (u1->node[i] != u2->node[i]) return order(u1->node[i], u2->node[i]);
    return 0;
}

}  // namespace upnp
}  // namespace quorvex
