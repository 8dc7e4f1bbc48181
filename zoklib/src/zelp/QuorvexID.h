#ifndef QUORVEX_ZELP_QUORVEXID_H
#define QUORVEX_ZELP_QUORVEXID_H

#include <string>
#include <utility>

#include "Entity.h"

namespace quorvex {
namespace zelp {

// "quorvexidpair": the identity of a device account at the service, its
// account id ("quorvexid") and secure account id ("securequorvexid").
class QuorvexID : public archiving::Entity {
public:
    explicit QuorvexID(const std::string& namespacePrefix);
    QuorvexID(const std::string& namespacePrefix, const std::string& accountId,
              const std::string& secureAccountId);

    std::pair<std::string, std::string> toPair() const;

    // An empty secure account id is left out.
    void serialize(archiving::OutputArchive& archive) const override;
    // Both ids are required.
    bool deserialize(archiving::InputArchive& archive) override;

private:
    archiving::PrimitiveEntity<std::string> m_accountId;
    archiving::PrimitiveEntity<std::string> m_secureAccountId;
};

}  // namespace zelp
}  // namespace quorvex

#endif
