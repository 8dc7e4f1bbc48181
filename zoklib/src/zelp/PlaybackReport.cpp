#include "PlaybackReport.h"

#include "EncryptedBody.h"
#include "IZelp.h"
#include "OxtaContext.h"
#include "TicketEntity.h"
#include "ZVErrorCode.h"
#include "ZelpResponse.h"

namespace quorvex {
namespace zelp {

std::shared_ptr<LTicketEntity> lTicketFromBytes(const std::vector<unsigned char>& bytes) {
    return std::make_shared<LTicketEntity>(zelpNamespacePrefix(), std::string(bytes.begin(), bytes.end()), 0);
}

ReportBody::ReportBody(const std::string& namespacePrefix, const std::string& name, IZelpLib* lib)
    : Entity(namespacePrefix, name), m_lib(lib) {}

void ReportBody::writePayload(archiving::OutputArchive& archive, const archiving::Entity& inner) const {
    const ZVErr written = writeEncryptedPayload(archive, getNamespace(), m_context, inner);
    if (m_writeError.ok()) m_writeError = written;
}

ReportRequest::ReportRequest(IZelpLib* lib, const std::string& transactionName, const std::string& account,
                             std::shared_ptr<ReportBody> body)
    : ZelpRequest(lib, transactionName, account), m_body(std::move(body)) {}

void ReportRequest::serialize(archiving::OutputArchive& archive) const {
    ZelpRequest::serialize(archive);
    archive.writeRecord(*m_body);
    failWrite(m_body->writeError());
}

std::shared_ptr<oxta::OxtaContext> ReportRequest::createSecurityContext() {
    const std::shared_ptr<oxta::OxtaContext> context = ZelpRequest::createSecurityContext();
    m_body->setSecurityContext(context);
    return context;
}

ZVErr ReportRequest::run(ZelpRequest& request, bool registered, std::shared_ptr<EmptyResponse>& response,
                         IZelp& engine) {
    if (!registered) return ZVErr(ZVErr_ZELP_RegistrationRequired);
    response = std::make_shared<EmptyResponse>(zelpNamespacePrefix(), engine.getLibrary());
    return engine.execute(request, *response, -1);
}

}  // namespace zelp
}  // namespace quorvex
