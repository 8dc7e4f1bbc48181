#ifndef QUORVEX_UPNP_UPNPUUID_H
#define QUORVEX_UPNP_UPNPUUID_H

#include <sys/time.h>

#include <cstddef>
#include <cstdint>

namespace quorvex {
namespace upnp {

// A UUID's fields in host byte order.
struct UpnpUuid {
    uint32_t time_low;
    uint16_t time_mid;
    uint16_t time_hi_and_version;
    uint8_t clock_seq_hi_and_reserved;
    uint8_t clock_seq_low;
    uint8_t node[6];
};

// 36 characters and the zero.
constexpr size_t UUID_TEXT_SIZE = 37;

// A time-based (version 1) UUID; the generator's state lives in memory for
// the whole process. Any thread. Always 1.
int uuid_create(UpnpUuid* uid);
// The lower-case text form.
void uuid_unpack(const UpnpUuid* u, char* out);
// A name-based (version 3, MD5) UUID in the namespace.
void uuid_create_from_name(UpnpUuid* uid, UpnpUuid nsid, const void* name, int namelen);
// -1, 0 or 1, field by field as unsigned numbers.
int uuid_compare(const UpnpUuid* u1, const UpnpUuid* u2);

// 100-nanosecond intervals since 1582-10-15 00:00:00 UTC.
uint64_t uuid_timestamp(const struct timeval& tv);
void get_system_time(uint64_t* uuid_time);
// MD5 of the time of day and the host name: the node's seed.
void get_random_info(unsigned char seed[16]);
// The process's node: made once, its multicast bit set, as a node that is
// not a network card's address must have.
void get_ieee_node_identifier(uint8_t node[6]);

}  // namespace upnp
}  // namespace quorvex

#endif
