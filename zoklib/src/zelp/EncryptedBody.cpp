#include "EncryptedBody.h"

#include "ArchiveFactory.h"
#include "ZelpPayload.h"

namespace quorvex {
namespace zelp {

EncryptedBody::EncryptedBody(const std::string& namespacePrefix, const std::string& name,
                             std::shared_ptr<archiving::Entity> inner)
    : Entity(namespacePrefix, name), m_inner(std::move(inner)) {}

void EncryptedBody::serialize(archiving::OutputArchive& archive) const {
    m_writeError = ZVErr();
    if (!m_inner) return;
    if (!m_context) {
        m_writeError = ZVErr(ZVErr_Uninitialized);
        return;
    }
    const std::shared_ptr<archiving::ArchiveFactory::BufferedOutputArchive> inner =
        archiving::ArchiveFactory::createXmlOutputArchive(getNamespace());
    inner->writeRecord(*m_inner);
    const ZelpPayload payload(getNamespace(), m_context, inner->getBuffer(), true, false);
    m_writeError = payload.getEncodeError();
    if (m_writeError.ok()) archive.writeRecord(payload);
}

EncryptedData::EncryptedData(const std::string& namespacePrefix, const std::string& name,
                             archiving::Entity& inner, std::shared_ptr<oxta::OxtaContext> context)
    : Entity(namespacePrefix, name), m_inner(inner), m_readInto(&inner), m_context(std::move(context)) {}

EncryptedData::EncryptedData(const std::string& namespacePrefix, const std::string& name,
                             const archiving::Entity& inner)
    : Entity(namespacePrefix, name), m_inner(inner), m_readInto(nullptr) {}

bool EncryptedData::deserialize(archiving::InputArchive& archive) {
    if (!m_context || !m_readInto) return false;
    ZelpPayload payload(getNamespace(), m_context);
    std::string content;
    if (!archive.readRecord(payload) || !payload.getContent(content)) return false;
    return archiving::ArchiveFactory::createXmlInputArchive(getNamespace(), content)->readRecord(*m_readInto);
}

void EncryptedData::serialize(archiving::OutputArchive& archive) const {
    archive.writeRecord(m_inner);
}

}  // namespace zelp
}  // namespace quorvex
