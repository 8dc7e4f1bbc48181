#include "TicketEntity.h"

#include <limits>

namespace quorvex {
namespace zelp {

namespace {
const char kExpiration[] = "expiration";
}

TicketEntity::TicketEntity(const std::string& namespacePrefix, const std::string& name)
    : PrimitiveEntity(namespacePrefix, name) {}

TicketEntity::TicketEntity(const std::string& namespacePrefix, const std::string& name,
                           const std::string& ticket, uint64_t expiration)
    : PrimitiveEntity(namespacePrefix, name, ticket) {
    setAttribute(kExpiration, std::to_string(expiration));
}

TicketEntity::TicketEntity(const TicketEntity& other)
    : PrimitiveEntity(other.getNamespace(), other.getName(), other.getText()) {
    setAttribute(kExpiration, other.getAttribute(kExpiration));
}

std::vector<unsigned char> TicketEntity::getValue() const {
    return std::vector<unsigned char>(getText().begin(), getText().end());
}

uint64_t TicketEntity::getExpiration() const {
    const std::string text = getAttribute(kExpiration);
    uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') break;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10)
            return std::numeric_limits<uint64_t>::max();
        value = value * 10 + digit;
    }
    return value;
}

CTicketEntity::CTicketEntity(const std::string& namespacePrefix) : TicketEntity(namespacePrefix, "cticket") {}

CTicketEntity::CTicketEntity(const std::string& namespacePrefix, const std::string& ticket,
                             uint64_t expiration)
    : TicketEntity(namespacePrefix, "cticket", ticket, expiration) {}

MTicketEntity::MTicketEntity(const std::string& namespacePrefix) : TicketEntity(namespacePrefix, "mticket") {}

MTicketEntity::MTicketEntity(const std::string& namespacePrefix, const std::string& ticket,
                             uint64_t expiration)
    : TicketEntity(namespacePrefix, "mticket", ticket, expiration) {}

LTicketEntity::LTicketEntity(const std::string& namespacePrefix, const std::string& ticket,
                             uint64_t expiration)
    : TicketEntity(namespacePrefix, "lticket", ticket, expiration) {}

}  // namespace zelp
}  // namespace quorvex
