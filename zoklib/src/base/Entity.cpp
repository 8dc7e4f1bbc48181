#include "Entity.h"

#include "Log.h"

namespace quorvex {
namespace archiving {

Entity::Entity(const std::string& namespacePrefix, const std::string& name)
    : m_namespace(namespacePrefix), m_name(name) {}

Entity::Entity(const std::string& namespacePrefix, const std::string& name,
               const std::map<std::string, std::string>& attributes)
    : m_namespace(namespacePrefix), m_name(name), m_attributes(attributes) {}

std::string Entity::getAttribute(const std::string& name) const {
    const auto found = m_attributes.find(name);
    return found == m_attributes.end() ? std::string() : found->second;
}

namespace detail {

void warnItemNotRead(const std::string& collection) {
    base::Log::warn(TRACE_ZELP, "Failed to parse item in collection %s", collection.c_str());
}

void warnUnexpectedItems(const std::string& collection) {
    base::Log::warn(TRACE_ZELP, "Unexpected items found in collection %s", collection.c_str());
}

}  // namespace detail
}  // namespace archiving
}  // namespace quorvex
