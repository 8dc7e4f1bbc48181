#include "TrelkPairRequest.h"

#include <openssl/crypto.h>

#include "IZelp.h"
#include "Log.h"
#include "OxtaContext.h"
#include "PercentEncoding.h"
#include "StringFormatter.h"
#include "TraceArea.h"

namespace quorvex {
namespace zelp {

namespace {

std::string encoded(const std::string& value) {
    return application::velmar::urlEncode(value.c_str(), static_cast<int>(value.size()));
}

// The context's signature of the text; empty, logged, when signing fails.
bool signText(const std::shared_ptr<oxta::OxtaContext>& context, const std::string& text,
              std::string& signature) {
    const ZVErr signed_ = context ? context->sign(signature, text) : ZVErr(ZVErr_Uninitialized);
    if (signed_.ok()) return true;
    base::Log::error(TRACE_ZELP, "could not calculate hmac: %s", signed_.toString().c_str());
    signature.clear();
    return false;
}

}  // namespace

TrelkPairRequest::TrelkPairRequest(IZelpLib* lib, const std::string& targetUuid,
                                   const std::string& controllerTicket, uint64_t nonce,
                                   const std::string& controllerUuid, const std::string& pairDataHmac)
    : ZelpRequest(lib, names::trelk::trelkpair, std::string()),
      m_body(zelpNamespacePrefix(), targetUuid, controllerTicket, nonce, controllerUuid, pairDataHmac) {}

void TrelkPairRequest::serialize(archiving::OutputArchive& archive) const {
    ZelpRequest::serialize(archive);
    archive.writeRecord(m_body);
}

ZVErr TrelkPairRequest::execute(std::shared_ptr<TrelkPairResponse>& response, IZelp& engine) {
    response = std::make_shared<TrelkPairResponse>(zelpNamespacePrefix(), engine.getLibrary());
    return engine.execute(*this, *response, -1);
}

TrelkPairResult::TrelkPairResult(const std::string& namespacePrefix)
    : ZelpResult(namespacePrefix), grant(namespacePrefix) {}

bool TrelkPairResult::deserialize(archiving::InputArchive& archive) {
    if (!ZelpResult::deserialize(archive)) return false;
    return !isSuccess() || archive.readRecord(grant);
}

void TrelkPairResult::serialize(archiving::OutputArchive& archive) const {
    ZelpResult::serialize(archive);
    if (isSuccess()) archive.writeRecord(grant);
}

TrelkPairResponse::TrelkPairResponse(const std::string& namespacePrefix, IZelpLib* lib)
    : ZelpResponse(namespacePrefix, lib), m_pair(std::make_shared<TrelkPairResult>(namespacePrefix)) {
    setResult(m_pair);
}

void TrelkPairResponse::setSecurityContext(std::shared_ptr<oxta::OxtaContext> context) {
    ZelpResponse::setSecurityContext(context);
    m_pair->grant.targetSharedSecret.setSecurityContext(context);
}

bool TrelkPairResponse::getControllerError(uint64_t& code) const {
    if (!m_pair->grant.hasControllerError()) return false;
    code = m_pair->grant.getControllerErrorCode();
    return true;
}

std::string TrelkPairResponse::getTargetSharedSecret() const {
    return m_pair->grant.targetSharedSecret.sharedSecret.getValue();
}

bool TrelkPairResponse::getGrantData(TrelkGrantValues& values) const {
    return m_pair->grant.getGrantData(values);
}

std::string computePairDataHmac(const std::shared_ptr<oxta::OxtaContext>& context,
                                const std::string& controllerUuid, int64_t nonce) {
    const std::string text = base::StringFormatter::format(
        "controlleruuid=%s&nonce=%lld", encoded(controllerUuid).c_str(), static_cast<long long>(nonce));
    std::string signature;
    signText(context, text, signature);
    return signature;
}

bool verifyGrantDataHmac(const TrelkGrantValues& values, const std::shared_ptr<oxta::OxtaContext>& context) {
    const std::string text = base::StringFormatter::format(
        "controllersharedsecret=%s&controlleruserid=%s&controlleruuid=%s&nonce=%lld&targetuserid=%s&"
        "targetuuid=%s",
        encoded(values.controllerSharedSecret).c_str(), encoded(values.controllerUserId).c_str(),
        encoded(values.controllerUuid).c_str(), static_cast<long long>(values.nonce),
        encoded(values.targetUserId).c_str(), encoded(values.targetUuid).c_str());
    std::string signature;
    if (!signText(context, text, signature)) return false;
    return signature.size() == values.grantDataHmac.size() &&
           CRYPTO_memcmp(signature.data(), values.grantDataHmac.data(), signature.size()) == 0;
}

}  // namespace zelp
}  // namespace quorvex
