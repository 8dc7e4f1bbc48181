#include "ZelpResponse.h"

#include "AnswerArchive.h"
#include "ClientServerTimes.h"
#include "ZelpError.h"

namespace quorvex {
namespace zelp {

ZelpResponse::Header::Header(const std::string& namespacePrefix, std::shared_ptr<ZelpPayload> payload)
    : Entity(namespacePrefix, "responseheader"), m_payload(std::move(payload)) {}

bool ZelpResponse::Header::deserialize(archiving::InputArchive& archive) {
    return m_payload && archive.readRecord(*m_payload);
}

void ZelpResponse::Header::serialize(archiving::OutputArchive& archive) const {
    if (m_payload) archive.writeRecord(*m_payload);
}

ZelpResponse::ZelpResponse(const std::string& namespacePrefix, IZelpLib* lib)
    : Entity(namespacePrefix, "response"),
      m_lib(lib),
      m_parameters(std::make_shared<ZelpParameters>(namespacePrefix)) {}

void ZelpResponse::setTransactionInfo(const std::string& transactionName, const std::string& endpoint) {
    m_transactionName = transactionName;
    m_endpoint = endpoint;
}

void ZelpResponse::setResponseError(const ZVErr& error) {
    m_responseError = error;
    if (error.code() != ZVErr_OK) m_valid = false;
}

void ZelpResponse::beginAttempt() {
    m_valid = false;
    m_responseError = ZVErr();
    if (m_result) m_result->clearStatus();
}

std::shared_ptr<ZelpServerErrorEntity> ZelpResponse::getServerError() const {
    return m_result ? m_result->getServerError() : nullptr;
}

std::string ZelpResponse::getResultMethod() const {
    return m_result ? m_result->getMethod() : std::string();
}

void ZelpResponse::applyParameters() {
    if (m_lib) m_parameters->applyTo(*m_lib);
}

ZVErr ZelpResponse::withRequestRecord(ZVErr error) const {
    return error.pushError(new ZelpError(m_transactionName, m_endpoint, m_clientRequestId));
}

ZVErr ZelpResponse::getTransactionResult() const {
    if (!m_transportError.ok()) {
        if (m_transportError.contains(ZVErr_ZELP_RequestFailed)) return m_transportError;
        return withRequestRecord(m_transportError);
    }
    if (m_valid) {
        if (m_result && m_result->isSuccess()) return ZVErr();
        ZVErr failure = withRequestRecord(ZVErr());
        const std::shared_ptr<ZelpServerErrorEntity> serverError = getServerError();
        if (!serverError) return failure.push(ZVErr_ZELP_ResponseParseFailure);
        const uint8_t actionId = serverError->actionId.getValue();
        failure.pushError(new ZelpServerError(actionId, serverError->code.getValue()));
        if (actionId == 12) failure.push(ZVErr_ZELP_StaleCredentials);
        return failure;
    }
    ZVErr failure = m_responseError;
    if (!failure.contains(ZVErr_ZELP_RequestFailed)) failure = withRequestRecord(failure);
    return failure.push(ZVErr_ZELP_ResponseParseFailure);
}

bool ZelpResponse::deserialize(archiving::InputArchive& archive) {
    if (!m_result || !archive.readRecord(*m_result)) return false;
    const std::string prefix = getNamespace();
    auto payload = std::make_shared<ZelpPayload>(prefix, m_context);
    m_header = std::make_shared<Header>(prefix, payload);
    std::string content;
    if (!archive.readRecord(*m_header) || !payload->getContent(content)) return false;
    ClientServerTimes times(prefix);
    if (AnswerArchive::open(prefix, content)->readRecord(times)) {
        m_clientTime = times.getClientTime();
        m_serverTime = times.getServerTime();
    }
    // A new answer starts from the defaults.
    m_parameters = std::make_shared<ZelpParameters>(prefix);
    return archive.readRecord(*m_parameters);
}

void ZelpResponse::serialize(archiving::OutputArchive& archive) const {
    if (m_header) archive.writeRecord(*m_header);
    archive.writeRecord(ServerTimeEntity(getNamespace(), m_serverTime));
    archive.writeRecord(ClientTimeEntity(getNamespace(), m_clientTime));
    if (m_result) archive.writeRecord(*m_result);
    archive.writeRecord(*m_parameters);
}

EmptyResponse::EmptyResponse(const std::string& namespacePrefix, IZelpLib* lib)
    : ZelpResponse(namespacePrefix, lib) {
    setResult(std::make_shared<ZelpResult>(namespacePrefix));
}

}  // namespace zelp
}  // namespace quorvex
