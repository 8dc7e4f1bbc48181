#ifndef QUORVEX_ZELP_ZELPRESULT_H
#define QUORVEX_ZELP_ZELPRESULT_H

#include <cstdint>
#include <memory>
#include <string>

#include "Entity.h"

namespace quorvex {
namespace zelp {

// A message for the user: "bcp47" (its language) and "text", both required.
class UserText : public archiving::Entity {
public:
    UserText(const std::string& namespacePrefix, const std::string& name);

    void serialize(archiving::OutputArchive& archive) const override;
    bool deserialize(archiving::InputArchive& archive) override;

    archiving::PrimitiveEntity<std::string> bcp47;
    archiving::PrimitiveEntity<std::string> text;
};

// "error": why the server refused a request and what it asks the device to
// do (the action id). "code", "description" and "actionid" are required.
class ZelpServerErrorEntity : public archiving::Entity {
public:
    explicit ZelpServerErrorEntity(const std::string& namespacePrefix);

    void serialize(archiving::OutputArchive& archive) const override;
    bool deserialize(archiving::InputArchive& archive) override;

    archiving::PrimitiveEntity<uint8_t> actionId;
    archiving::PrimitiveEntity<uint32_t> reasonCode;
    archiving::PrimitiveEntity<std::string> description;
    archiving::PrimitiveEntity<uint32_t> code;
    archiving::PrimitiveEntity<std::string> endpoint;
    UserText userText;
};

// "result": the outcome that every answer carries in its "status", and the
// base of the typed results, which read their own data only on success.
class ZelpResult : public archiving::Entity {
public:
    explicit ZelpResult(const std::string& namespacePrefix);

    bool isSuccess() const { return m_success; }
    // Empty unless the status reported a failure with an error element.
    std::shared_ptr<ZelpServerErrorEntity> getServerError() const { return m_serverError; }
    // The "method" attribute; empty when absent.
    std::string getMethod() const { return getAttribute("method"); }
    // Forgets the status of an earlier answer: a new attempt has none yet.
    void clearStatus() {
        m_success = false;
        m_serverError.reset();
    }

    // The status; a missing or empty "success" counts as false, and then
    // the status needs a readable "error".
    bool deserialize(archiving::InputArchive& archive) override;
    void serialize(archiving::OutputArchive& archive) const override;

private:
    bool m_success = false;
    std::shared_ptr<ZelpServerErrorEntity> m_serverError;
};

}  // namespace zelp
}  // namespace quorvex

#endif
