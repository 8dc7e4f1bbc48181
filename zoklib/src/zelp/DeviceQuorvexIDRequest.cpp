#include "DeviceQuorvexIDRequest.h"

#include "ICryptoFactory.h"
#include "IZelp.h"
#include "IZelpLib.h"
#include "OxtaContext.h"
#include "SystemData.h"

namespace quorvex {
namespace zelp {

namespace {
const char kDeviceQuorvexId[] = "devicequorvexid";
}

DeviceQuorvexIDRequest::DeviceQuorvexIDRequest(IZelpLib* lib)
    : ZelpRequest(lib, kDeviceQuorvexId, std::string()) {}

void DeviceQuorvexIDRequest::serialize(archiving::OutputArchive& archive) const {
    ZelpRequest::serialize(archive);
    archive.writeRecord(archiving::PrimitiveEntity<std::string>(getNamespace(), kDeviceQuorvexId));
}

std::shared_ptr<oxta::OxtaContext> DeviceQuorvexIDRequest::createSecurityContext() {
    const std::shared_ptr<crypto::ICryptoFactory> factory =
        getLibrary() ? getLibrary()->getCryptoFactory() : nullptr;
    return factory ? std::make_shared<oxta::OxtaContext>(factory, std::string()) : nullptr;
}

ZVErr DeviceQuorvexIDRequest::send(std::shared_ptr<DeviceQuorvexIDResponse>& response, IZelp& engine) {
    DeviceQuorvexIDRequest request(engine.getLibrary());
    response = std::make_shared<DeviceQuorvexIDResponse>(zelpNamespacePrefix(), engine.getLibrary());
    return engine.execute(request, *response, -1);
}

DeviceIDPayloadData::DeviceIDPayloadData(const std::string& namespacePrefix)
    : Entity(namespacePrefix, "devicequorvexiddata"),
      identity(std::make_shared<QuorvexID>(namespacePrefix)) {}

bool DeviceIDPayloadData::deserialize(archiving::InputArchive& archive) {
    return archive.readRecord(*identity);
}

void DeviceIDPayloadData::serialize(archiving::OutputArchive& archive) const {
    archive.writeRecord(*identity);
}

DeviceQuorvexIDResult::DeviceQuorvexIDResult(const std::string& namespacePrefix)
    : EncryptedResult(namespacePrefix, kDeviceQuorvexId) {}

DeviceQuorvexIDResponse::DeviceQuorvexIDResponse(const std::string& namespacePrefix, IZelpLib* lib)
    : ZelpResponse(namespacePrefix, lib), m_result(std::make_shared<DeviceQuorvexIDResult>(namespacePrefix)) {
    setResult(m_result);
}

void DeviceQuorvexIDResponse::setSecurityContext(std::shared_ptr<oxta::OxtaContext> context) {
    ZelpResponse::setSecurityContext(context);
    m_result->setSecurityContext(context);
}

ZVErr DeviceQuorvexIDResponse::complete() {
    const std::shared_ptr<config::SystemData> data = getLibrary() ? getLibrary()->getSystemData() : nullptr;
    if (data) data->setQuorvexIdCookie(m_result->data.identity->toPair());
    return ZVErr();
}

}  // namespace zelp
}  // namespace quorvex
