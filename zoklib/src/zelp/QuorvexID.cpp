#include "QuorvexID.h"

namespace quorvex {
namespace zelp {

QuorvexID::QuorvexID(const std::string& namespacePrefix) : QuorvexID(namespacePrefix, "", "") {}

QuorvexID::QuorvexID(const std::string& namespacePrefix, const std::string& accountId,
                     const std::string& secureAccountId)
    : Entity(namespacePrefix, "quorvexidpair"),
      m_accountId(namespacePrefix, "quorvexid", accountId),
      m_secureAccountId(namespacePrefix, "securequorvexid", secureAccountId) {}

std::pair<std::string, std::string> QuorvexID::toPair() const {
    return {m_accountId.getValue(), m_secureAccountId.getValue()};
}

void QuorvexID::serialize(archiving::OutputArchive& archive) const {
    archive.writeRecord(m_accountId);
    if (!m_secureAccountId.getValue().empty()) archive.writeRecord(m_secureAccountId);
}

bool QuorvexID::deserialize(archiving::InputArchive& archive) {
    return archive.readRecord(m_accountId) && archive.readRecord(m_secureAccountId);
}

}  // namespace zelp
}  // namespace quorvex
