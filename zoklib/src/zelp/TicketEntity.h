#ifndef QUORVEX_ZELP_TICKETENTITY_H
#define QUORVEX_ZELP_TICKETENTITY_H

#include <cstdint>
#include <string>
#include <vector>

#include "Entity.h"

namespace quorvex {
namespace zelp {

// A ticket: its text, and as attribute "expiration" when set its expiry in
// wall-clock seconds.
class TicketEntity : public archiving::PrimitiveEntity<std::string> {
public:
    TicketEntity(const std::string& namespacePrefix, const std::string& name);
    TicketEntity(const std::string& namespacePrefix, const std::string& name, const std::string& ticket,
                 uint64_t expiration);
    // The copy always carries the attribute, empty when the source had none.
    TicketEntity(const TicketEntity& other);
    TicketEntity& operator=(const TicketEntity& other) = default;

    // The ticket's bytes (the text as it came); hides the text getter.
    std::vector<unsigned char> getValue() const;
    const std::string& getText() const { return PrimitiveEntity::getValue(); }
    // The attribute read as an unsigned decimal number; 0 when it is absent
    // or does not begin with a digit, and the largest value when it does not
    // fit.
    uint64_t getExpiration() const;
};

// "cticket": the client ticket of a device account.
class CTicketEntity : public TicketEntity {
public:
    explicit CTicketEntity(const std::string& namespacePrefix);
    CTicketEntity(const std::string& namespacePrefix, const std::string& ticket, uint64_t expiration);
};

// "mticket": the ticket of one title's authorisation.
class MTicketEntity : public TicketEntity {
public:
    explicit MTicketEntity(const std::string& namespacePrefix);
    MTicketEntity(const std::string& namespacePrefix, const std::string& ticket, uint64_t expiration);
};

// "lticket": the ticket that playback reports carry.
class LTicketEntity : public TicketEntity {
public:
    LTicketEntity(const std::string& namespacePrefix, const std::string& ticket, uint64_t expiration);
};

}  // namespace zelp
}  // namespace quorvex

#endif
