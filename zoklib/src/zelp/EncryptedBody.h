#ifndef QUORVEX_ZELP_ENCRYPTEDBODY_H
#define QUORVEX_ZELP_ENCRYPTEDBODY_H

#include <memory>
#include <string>

#include "Entity.h"
#include "ZVErr.h"
#include "ZelpResult.h"

namespace quorvex {
namespace oxta {
class OxtaContext;
}

namespace zelp {

// A request element whose only child is the encrypted payload of an inner
// body (such as "register"). Only ever written, and never in clear: without
// a context, or when the body cannot be encrypted, it stays empty and
// writeError says why, so the request must not be sent.
class EncryptedBody : public archiving::Entity {
public:
    EncryptedBody(const std::string& namespacePrefix, const std::string& name,
                  std::shared_ptr<archiving::Entity> inner);

    void setSecurityContext(std::shared_ptr<oxta::OxtaContext> context) { m_context = std::move(context); }
    void serialize(archiving::OutputArchive& archive) const override;
    bool deserialize(archiving::InputArchive&) override { return false; }
    // Of the last writing; OK without an inner body.
    ZVErr writeError() const { return m_writeError; }

private:
    const std::shared_ptr<archiving::Entity> m_inner;
    std::shared_ptr<oxta::OxtaContext> m_context;
    mutable ZVErr m_writeError;
};

// An answer element whose "payload", decrypted with the attempt's context,
// holds one inner entity (such as "registrationdata"). Reading fails without
// a context, a payload, its decrypted content or the inner entity; writing
// writes the inner entity itself.
class EncryptedData : public archiving::Entity {
public:
    // For reading into the inner entity.
    EncryptedData(const std::string& namespacePrefix, const std::string& name, archiving::Entity& inner,
                  std::shared_ptr<oxta::OxtaContext> context);
    // For writing.
    EncryptedData(const std::string& namespacePrefix, const std::string& name,
                  const archiving::Entity& inner);

    bool deserialize(archiving::InputArchive& archive) override;
    void serialize(archiving::OutputArchive& archive) const override;

private:
    const archiving::Entity& m_inner;
    archiving::Entity* const m_readInto;
    const std::shared_ptr<oxta::OxtaContext> m_context;
};

// A typed result whose data come, on success only, in the encrypted
// payload of one element ("registrationdata", "authenticationrenewal"),
// decrypted with the attempt's context.
template <typename Data>
class EncryptedResult : public ZelpResult {
public:
    EncryptedResult(const std::string& namespacePrefix, const std::string& element)
        : ZelpResult(namespacePrefix), data(namespacePrefix), m_element(element) {}

    void setSecurityContext(std::shared_ptr<oxta::OxtaContext> context) { m_context = std::move(context); }
    // A failed status reads without the data; a successful one needs them.
    bool deserialize(archiving::InputArchive& archive) override {
        if (!ZelpResult::deserialize(archive)) return false;
        if (!isSuccess()) return true;
        EncryptedData encrypted(getNamespace(), m_element, data, m_context);
        return archive.readRecord(encrypted);
    }
    void serialize(archiving::OutputArchive& archive) const override {
        ZelpResult::serialize(archive);
        if (isSuccess()) archive.writeRecord(EncryptedData(getNamespace(), m_element, data));
    }

    Data data;

private:
    const std::string m_element;
    std::shared_ptr<oxta::OxtaContext> m_context;
};

}  // namespace zelp
}  // namespace quorvex

#endif
