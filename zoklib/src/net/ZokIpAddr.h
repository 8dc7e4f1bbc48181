#ifndef QUORVEX_NET_ZOKIPADDR_H
#define QUORVEX_NET_ZOKIPADDR_H

#include <cstdint>
#include <string>

namespace quorvex {
namespace net {

// An IP address as the network stack passes it around. Only IPv4 is
// implemented; the family field leaves room for a second family, which the
// ordering already places after IPv4.
class ZokIpAddr {
public:
    ZokIpAddr() = default;
    // Parses dotted IPv4 text; anything else leaves the value invalid.
    explicit ZokIpAddr(const std::string& text);

    bool parse(const std::string& text);
    // The address word in network byte order, as a socket address holds it.
    static ZokIpAddr fromIpv4(uint32_t address);

    bool isValid() const { return m_valid; }
    int family() const { return m_family; }
    uint32_t address() const { return m_address; }

    // Dotted text; empty unless the value is a valid IPv4 address.
    std::string toString() const;

    // Equal only when both are valid IPv4 values with the same address, so
    // two invalid values are never equal.
    bool operator==(const ZokIpAddr& other) const;
    bool operator!=(const ZokIpAddr& other) const { return !(*this == other); }
    // A strict weak order for ordered sets: IPv4 before the second family,
    // IPv4 addresses by their network-order word read as a native integer.
    bool operator<(const ZokIpAddr& other) const;

private:
    bool m_valid = false;
    int32_t m_family = 0;
    uint32_t m_address = 0;
};

}  // namespace net
}  // namespace quorvex

#endif
