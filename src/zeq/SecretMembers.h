#ifndef QUORVEX_ZEQ_SECRETMEMBERS_H
#define QUORVEX_ZEQ_SECRETMEMBERS_H

#include <string>

#include "Variant.h"

namespace quorvex {
namespace zeq {

// The member names whose values are secrets (passwords, tickets, pins,
// shared secrets and their MACs). Log lines and job descriptions that quote
// a request or a response go through maskedText, so those values never
// reach a log sink or the thread listing. Objects that take further secrets
// add their member names.
class SecretMembers {
public:
    // Compared without regard to case; adding a name twice changes nothing.
    static void add(const std::string& name);
    static bool contains(const std::string& name);

    // The value's compact JSON text with the value of every secret map
    // member, at any depth, replaced by a placeholder.
    static std::string maskedJson(const base::Variant& value);
    // maskedJson of a summary of the value: strings longer than longest bytes
    // (payloads) stand as "<n bytes>", so the text stays short whatever the
    // request carries.
    static std::string maskedSummary(const base::Variant& value, size_t longest);
    // The same, but a string value unchanged (as Variant::toString).
    static std::string maskedText(const base::Variant& value);
    // The value of a member of that name: the placeholder when the name is
    // secret, else maskedText.
    static std::string maskedMember(const std::string& name, const base::Variant& value);
};

}  // namespace zeq
}  // namespace quorvex

#endif
