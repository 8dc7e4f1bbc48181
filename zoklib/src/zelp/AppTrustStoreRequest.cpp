#include "AppTrustStoreRequest.h"

#include "IZelp.h"
#include "IZelpLib.h"
#include "SystemData.h"

namespace quorvex {
namespace zelp {

namespace {

const char kAppTrustStore[] = "apptruststore";

// The request body: the application and session ids and, when the device
// holds a trust store, its hash. Only ever written.
class AppTrustStoreBody : public archiving::Entity {
public:
    explicit AppTrustStoreBody(IZelpLib* lib) : Entity(zelpNamespacePrefix(), kAppTrustStore), m_lib(lib) {}

    bool deserialize(archiving::InputArchive&) override { return false; }
    void serialize(archiving::OutputArchive& archive) const override {
        if (!m_lib) return;
        writeAppAndSessionIds(archive, *m_lib, getNamespace());
        const std::shared_ptr<config::SystemData> data = m_lib->getSystemData();
        const std::string current = data ? data->getAppTrustStore() : std::string();
        if (!current.empty())
            archive.writeRecord(
                archiving::PrimitiveEntity<std::string>(getNamespace(), "currenthash", current));
    }

private:
    IZelpLib* const m_lib;
};

}  // namespace

AppTrustStoreRequest::AppTrustStoreRequest(IZelpLib* lib, const std::string& account)
    : ZelpRequest(lib, kAppTrustStore, account), m_body(std::make_shared<AppTrustStoreBody>(lib)) {}

void AppTrustStoreRequest::serialize(archiving::OutputArchive& archive) const {
    ZelpRequest::serialize(archive);
    archive.writeRecord(*m_body);
}

ZVErr AppTrustStoreRequest::send(std::shared_ptr<AppTrustStoreResponse>& response, IZelp& engine,
                                 const std::string& account) {
    AppTrustStoreRequest request(engine.getLibrary(), account);
    response = std::make_shared<AppTrustStoreResponse>(zelpNamespacePrefix(), engine.getLibrary());
    return engine.execute(request, *response, -1);
}

AppTrustStoreResult::AppTrustStoreResult(const std::string& namespacePrefix)
    : ZelpResult(namespacePrefix), trustStore(namespacePrefix, kAppTrustStore) {}

bool AppTrustStoreResult::deserialize(archiving::InputArchive& archive) {
    if (!ZelpResult::deserialize(archive)) return false;
    return !isSuccess() || archive.readRecord(trustStore);
}

void AppTrustStoreResult::serialize(archiving::OutputArchive& archive) const {
    ZelpResult::serialize(archive);
    if (isSuccess()) archive.writeRecord(trustStore);
}

AppTrustStoreResponse::AppTrustStoreResponse(const std::string& namespacePrefix, IZelpLib* lib)
    : ZelpResponse(namespacePrefix, lib), m_result(std::make_shared<AppTrustStoreResult>(namespacePrefix)) {
    setResult(m_result);
}

ZVErr AppTrustStoreResponse::complete() {
    const std::string& trustStore = m_result->trustStore.getValue();
    const std::shared_ptr<config::SystemData> data = getLibrary() ? getLibrary()->getSystemData() : nullptr;
    if (trustStore.empty() || !data) return ZVErr();
    return data->setAppTrustStore(trustStore);
}

}  // namespace zelp
}  // namespace quorvex
