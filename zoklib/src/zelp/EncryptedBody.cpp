#include "EncryptedBody.h"

#include "AnswerArchive.h"
#include "ArchiveFactory.h"
#include "ZelpPayload.h"

namespace quorvex {
namespace zelp {

EncryptedBody::EncryptedBody(const std::string& namespacePrefix, const std::string& name,
                             std::shared_ptr<archiving::Entity> inner)
    : Entity(namespacePrefix, name), m_inner(std::move(inner)) {}

void EncryptedBody::serialize(archiving::OutputArchive& archive) const {
    m_writeError = m_inner ? writeEncryptedPayload(archive, getNamespace(), m_context, *m_inner) : ZVErr();
}

ZVErr writeEncryptedPayload(archiving::OutputArchive& archive, const std::string& namespacePrefix,
                            const std::shared_ptr<oxta::OxtaContext>& context,
                            const archiving::Entity& inner) {
    if (!context) return ZVErr(ZVErr_Uninitialized);
    const std::shared_ptr<archiving::ArchiveFactory::BufferedOutputArchive> text =
        archiving::ArchiveFactory::createXmlOutputArchive(namespacePrefix);
    text->writeRecord(inner);
    const ZelpPayload payload(namespacePrefix, context, text->getBuffer(), true, false);
    if (payload.getEncodeError().ok()) archive.writeRecord(payload);
    return payload.getEncodeError();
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
    return AnswerArchive::open(getNamespace(), content)->readRecord(*m_readInto);
}

void EncryptedData::serialize(archiving::OutputArchive& archive) const {
    archive.writeRecord(m_inner);
}

}  // namespace zelp
}  // namespace quorvex
