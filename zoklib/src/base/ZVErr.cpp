#include "ZVErr.h"

#include "JSONFormatter.h"
#include "Variant.h"
#include "ZVError.h"

namespace quorvex {

bool ZVErr::operator==(const ZVErr& other) const {
    if (m_stack.size() != other.m_stack.size()) return false;
    if (m_stack.empty()) return m_code == other.m_code;
    // Detail objects compare by identity, not by content.
    return m_stack == other.m_stack;
}

ZVErr& ZVErr::operator=(const ZVErr& other) {
    if (*this == other) return *this;
    m_code = other.m_code;
    m_stack = other.m_stack;
    return *this;
}

uint32_t ZVErr::code() const {
    return m_stack.empty() ? m_code : m_stack.back()->code();
}

bool ZVErr::contains(uint32_t code) const {
    if (m_stack.empty()) return m_code == code;
    for (auto it = m_stack.rbegin(); it != m_stack.rend(); ++it) {
        if ((*it)->code() == code) return true;
    }
    return false;
}

std::shared_ptr<ZVError> ZVErr::find(uint32_t code) const {
    if (m_stack.empty()) return m_code == code ? std::make_shared<ZVError>(code) : nullptr;
    for (auto it = m_stack.rbegin(); it != m_stack.rend(); ++it) {
        if ((*it)->code() == code) return *it;
    }
    return nullptr;
}

void ZVErr::keepOwnCodeAsEntry() {
    if (m_stack.empty() && m_code != ZVErr_OK) m_stack.push_back(std::make_shared<ZVError>(m_code));
}

ZVErr& ZVErr::push(uint32_t code) {
    if (m_stack.empty() && m_code == ZVErr_OK) {
        m_code = code;
        return *this;
    }
    keepOwnCodeAsEntry();
    m_stack.push_back(std::make_shared<ZVError>(code));
    return *this;
}

ZVErr& ZVErr::pushError(ZVError* error) {
    std::shared_ptr<ZVError> owned(error);  // destroys the object if anything below throws
    return pushError(owned);
}

ZVErr& ZVErr::pushError(const std::shared_ptr<ZVError>& error) {
    keepOwnCodeAsEntry();
    m_stack.push_back(error);
    return *this;
}

std::string ZVErr::toString() const {
    if (m_stack.empty()) return std::string("(") + ZVErrorCodeName(m_code) + ")";
    std::string text;
    for (auto it = m_stack.rbegin(); it != m_stack.rend(); ++it) {
        if (!text.empty()) text += ',';
        text += '(' + (*it)->toString() + ')';
    }
    return text;
}

base::Variant ZVErr::toVariant() const {
    base::Variant array(base::Variant::Array{});
    if (m_stack.empty()) {
        array[0u] = ZVError(m_code).toVariant();
        return array;
    }
    unsigned index = 0;
    for (auto it = m_stack.rbegin(); it != m_stack.rend(); ++it) array[index++] = (*it)->toVariant();
    return array;
}

std::string ZVErr::toJSON() const {
    return base::JSONFormatter(base::JSONFormatter::OmitNull).format(toVariant());
}

}  // namespace quorvex
