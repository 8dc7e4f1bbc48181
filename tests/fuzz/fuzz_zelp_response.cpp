// Reads arbitrary answers of the control server as the engine does: the
// response envelope of a plain, a registration, a renewal, a device
// identity, a trust-store and a provisioning answer, with a security context whose keys the seeds were
// encrypted under, so that the encrypted times and typed payloads are reached. An answer that reads succeeds
// exactly when its result says so; the parameters it carried are written and read back whole.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "AnswerArchive.h"
#include "AppTrustStoreRequest.h"
#include "ArchiveFactory.h"
#include "AuthRenewRequest.h"
#include "DeviceQuorvexIDRequest.h"
#include "FixedCryptoFactory.h"
#include "ProvisionRequest.h"
#include "RegisterRequest.h"
#include "ZelpParameters.h"
#include "ZelpRequest.h"
#include "ZelpResponse.h"

using namespace quorvex;

namespace {

const std::vector<unsigned char> kKey(16, 0x42);
const std::vector<unsigned char> kHmacKey(32, 0x24);

void readAnswer(const std::string& text, zelp::ZelpResponse& response,
                const std::shared_ptr<oxta::OxtaContext>& context) {
    const std::string& prefix = zelp::zelpNamespacePrefix();
    response.setSecurityContext(context);
    // As the engine reads an answer: counted first, then read.
    if (!zelp::AnswerArchive::open(prefix, text)->readRecord(response)) return;
    response.setValid();
    if (response.getTransactionResult().ok() != response.resultSucceeded()) __builtin_trap();

    const auto out = archiving::ArchiveFactory::createXmlOutputArchive(prefix);
    out->writeRecord(response.getParameters());
    zelp::ZelpParameters again(prefix);
    if (!archiving::ArchiveFactory::createXmlInputArchive(prefix, out->getBuffer())->readRecord(again))
        __builtin_trap();
    if (again.maxLogSize.getValue() != response.getParameters().maxLogSize.getValue() ||
        again.logLevel.getValue() != response.getParameters().logLevel.getValue())
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!test::initFixedCrypto()) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto context = test::fixedKeyContext(kKey, kHmacKey);
    const std::string& prefix = zelp::zelpNamespacePrefix();

    zelp::EmptyResponse plain(prefix, nullptr);
    readAnswer(text, plain, context);

    zelp::RegisterResponse registration(prefix, nullptr);
    readAnswer(text, registration, context);
    if (registration.resultSucceeded() &&
        !(registration.getCTicket() && registration.getQuorvexID() && registration.getServerPublicKey()))
        __builtin_trap();

    zelp::AuthRenewResponse renewal(prefix, nullptr, nullptr);
    readAnswer(text, renewal, context);
    if (renewal.resultSucceeded() && !(renewal.getCTicket() && renewal.getServerPublicKey()))
        __builtin_trap();

    zelp::DeviceQuorvexIDResponse identity(prefix, nullptr);
    readAnswer(text, identity, context);
    zelp::AppTrustStoreResponse trustStore(prefix, nullptr);
    readAnswer(text, trustStore, context);
    zelp::ProvisionResponse provisioning(prefix, nullptr);
    readAnswer(text, provisioning, context);
    // Without a key exchange a provisioning answer installs nothing.
    if (provisioning.resultSucceeded() && provisioning.complete().ok()) __builtin_trap();
    return 0;
}
