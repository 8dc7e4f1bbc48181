#include "LogBlobRequest.h"

#include "ArchiveFactory.h"
#include "IZelp.h"
#include "ZelpElementNames.h"
#include "ZelpPayload.h"

namespace quorvex {
namespace zelp {

LogBlobRequest::Body::Body(const std::string& namespacePrefix, uint32_t sequenceNumber,
                           const std::string& blob)
    : Entity(namespacePrefix, names::logBlob::logblob), m_sequenceNumber(sequenceNumber), m_blob(blob) {}

void LogBlobRequest::Body::serialize(archiving::OutputArchive& archive) const {
    archive.writeRecord(archiving::PrimitiveEntity<uint32_t>(getNamespace(), names::logBlob::sequencenumber,
                                                             m_sequenceNumber));
    const std::shared_ptr<archiving::ArchiveFactory::BufferedOutputArchive> inner =
        archiving::ArchiveFactory::createXmlOutputArchive(getNamespace());
    inner->writeRecord(
        archiving::PrimitiveEntity<std::string>(getNamespace(), names::logBlob::logdata, m_blob));
    archive.writeRecord(ZelpPayload(getNamespace(), m_context, inner->getBuffer(), false, true));
}

LogBlobRequest::LogBlobRequest(IZelpLib* lib, int32_t sequenceNumber, const std::string& blob)
    : ZelpRequest(lib, names::logBlob::logblob, std::string()),
      m_body(std::make_shared<Body>(zelpNamespacePrefix(), static_cast<uint32_t>(sequenceNumber), blob)) {}

void LogBlobRequest::serialize(archiving::OutputArchive& archive) const {
    ZelpRequest::serialize(archive);
    archive.writeRecord(*m_body);
}

std::shared_ptr<oxta::OxtaContext> LogBlobRequest::createSecurityContext() {
    const std::shared_ptr<oxta::OxtaContext> context = ZelpRequest::createSecurityContext();
    m_body->setSecurityContext(context);
    return context;
}

ZVErr LogBlobRequest::send(IZelp& engine, std::shared_ptr<EmptyResponse>& response, int32_t sequenceNumber,
                           const std::string& blob) {
    LogBlobRequest request(engine.getLibrary(), sequenceNumber, blob);
    response = std::make_shared<EmptyResponse>(zelpNamespacePrefix(), engine.getLibrary());
    return engine.execute(request, *response, -1);
}

}  // namespace zelp
}  // namespace quorvex
