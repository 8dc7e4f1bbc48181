#include "ZokIpAddr.h"

#include <arpa/inet.h>

namespace quorvex {
namespace net {

namespace {
const int32_t FAMILY_IPV4 = 0;
const int32_t FAMILY_SECOND = 1;
}  // namespace

ZokIpAddr::ZokIpAddr(const std::string& text) {
    parse(text);
}

bool ZokIpAddr::parse(const std::string& text) {
    m_valid = false;
    if (inet_pton(AF_INET, text.c_str(), &m_address) != 1) return false;
    m_valid = true;
    m_family = FAMILY_IPV4;
    return true;
}

ZokIpAddr ZokIpAddr::fromIpv4(uint32_t address) {
    ZokIpAddr value;
    value.m_valid = true;
    value.m_family = FAMILY_IPV4;
    value.m_address = address;
    return value;
}

std::string ZokIpAddr::toString() const {
    if (!m_valid || m_family != FAMILY_IPV4) return std::string();
    char buffer[128];
    if (!inet_ntop(AF_INET, &m_address, buffer, sizeof buffer)) return std::string();
    return buffer;
}

bool ZokIpAddr::operator==(const ZokIpAddr& other) const {
    return m_valid && other.m_valid && m_family == FAMILY_IPV4 && other.m_family == FAMILY_IPV4 &&
           m_address == other.m_address;
}

bool ZokIpAddr::operator<(const ZokIpAddr& other) const {
    if (!m_valid || !other.m_valid) return false;
    if (m_family != FAMILY_IPV4) return false;
    if (other.m_family == FAMILY_SECOND) return true;
    if (other.m_family != FAMILY_IPV4) return false;
    return m_address < other.m_address;
}

}  // namespace net
}  // namespace quorvex
