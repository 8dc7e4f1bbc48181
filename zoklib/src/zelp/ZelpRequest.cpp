#include "ZelpRequest.h"

#include <vector>

#include "ArchiveFactory.h"
#include "ClientServerTimes.h"
#include "ISystem.h"
#include "IZelpLib.h"
#include "OxtaContext.h"
#include "SystemData.h"
#include "ZelpPayload.h"
#include "ZelpResponse.h"

namespace quorvex {
namespace zelp {

namespace {

// The host of the protocol's namespace URI; its path names the version.
const char kNamespaceHost[] = "http://www.quorvex.com";
const char kSdkVersion[] = "2013.2.64";

// "language": one language of a preference list, only ever written.
class LanguagePreference : public archiving::Entity {
public:
    // Lists are built by reading too, which fails for every item.
    explicit LanguagePreference(const std::string& namespacePrefix)
        : LanguagePreference(namespacePrefix, 0, "") {}
    LanguagePreference(const std::string& namespacePrefix, uint32_t index, const std::string& tag)
        : Entity(namespacePrefix, "language"), m_index(index), m_tag(tag) {}

    bool deserialize(archiving::InputArchive&) override { return false; }
    void serialize(archiving::OutputArchive& archive) const override {
        archive.writeRecord(archiving::PrimitiveEntity<uint32_t>(getNamespace(), "index", m_index));
        archive.writeRecord(archiving::PrimitiveEntity<std::string>(getNamespace(), "bcp47", m_tag));
    }

private:
    uint32_t m_index;
    std::string m_tag;
};

typedef archiving::CollectionEntity<LanguagePreference> LanguageList;

// "preferredlanguages": the UI's languages in order, then the platform's.
class PreferredLanguages : public archiving::Entity {
public:
    PreferredLanguages(const std::string& namespacePrefix, const std::vector<std::string>& appLanguages,
                       const std::string& platformLanguage)
        : Entity(namespacePrefix, "preferredlanguages"),
          m_appLanguages(appLanguages),
          m_platformLanguage(platformLanguage) {}

    bool deserialize(archiving::InputArchive&) override { return false; }
    void serialize(archiving::OutputArchive& archive) const override {
        if (!m_appLanguages.empty()) {
            LanguageList list(getNamespace(), "appselectedlanguages");
            for (size_t i = 0; i < m_appLanguages.size(); ++i)
                list.getItems().emplace_back(getNamespace(), static_cast<uint32_t>(i), m_appLanguages[i]);
            archive.writeRecord(list);
        }
        if (!m_platformLanguage.empty()) {
            LanguageList list(getNamespace(), "platformselectedlanguages");
            list.getItems().emplace_back(getNamespace(), 0, m_platformLanguage);
            archive.writeRecord(list);
        }
    }

private:
    std::vector<std::string> m_appLanguages;
    std::string m_platformLanguage;
};

// "header": built while its request is written. The times travel encrypted
// whenever the context has a cipher: without a context, or when they cannot
// be encrypted, the header has no payload and the failure is what write
// answers.
class ZelpHeader : public archiving::Entity {
public:
    ZelpHeader(const std::string& namespacePrefix, IZelpLib* lib, std::shared_ptr<oxta::OxtaContext> context,
               const ClientServerTimes& times)
        : Entity(namespacePrefix, "header"), m_lib(lib), m_context(std::move(context)), m_times(times) {}

    bool deserialize(archiving::InputArchive&) override { return false; }
    void serialize(archiving::OutputArchive& archive) const override {
        const std::string& prefix = getNamespace();
        const std::shared_ptr<device::ISystem> system = m_lib ? m_lib->getSystem() : nullptr;
        const std::shared_ptr<config::SystemData> data = m_lib ? m_lib->getSystemData() : nullptr;
        using archiving::PrimitiveEntity;
        archive.writeRecord(PrimitiveEntity<std::string>(prefix, "sdkversion", kSdkVersion));
        archive.writeRecord(PrimitiveEntity<std::string>(prefix, "softwareversion",
                                                         system ? system->getSoftwareVersion() : ""));
        archive.writeRecord(
            PrimitiveEntity<std::string>(prefix, "uiversion", data ? data->getUIVersion() : ""));
        archive.writeRecord(
            PrimitiveEntity<uint32_t>(prefix, "certificationversion",
                                      system ? static_cast<uint32_t>(system->getCertificationVersion()) : 0));

        const std::vector<std::string> languages = data ? data->getUILanguages() : std::vector<std::string>();
        const std::string platformLanguage = system ? system->getLanguage() : std::string();
        if (!languages.empty() || !platformLanguage.empty())
            archive.writeRecord(PreferredLanguages(prefix, languages, platformLanguage));

        if (!m_context) return;
        const std::shared_ptr<archiving::ArchiveFactory::BufferedOutputArchive> times =
            archiving::ArchiveFactory::createXmlOutputArchive(prefix);
        times->writeRecord(m_times);
        // The clocks are no secret: an identity that has no cipher key yet
        // (a certificate before its provisioning) sends them in clear.
        const bool encrypt = m_context->getCipher() != nullptr;
        m_payload = std::make_shared<ZelpPayload>(prefix, m_context, times->getBuffer(), encrypt, false);
        if (m_payload->getEncodeError().ok()) archive.writeRecord(*m_payload);
    }

    // OK, or why the times could not be written.
    ZVErr writeError() const { return m_payload ? m_payload->getEncodeError() : ZVErr(); }

private:
    IZelpLib* const m_lib;
    const std::shared_ptr<oxta::OxtaContext> m_context;
    const ClientServerTimes m_times;
    mutable std::shared_ptr<ZelpPayload> m_payload;
};

}  // namespace

const std::string& zelpNamespacePrefix() {
    static const std::string prefix = "zelp";
    return prefix;
}

const std::string& zelpProtocolVersion() {
    static const std::string version = "2.16";
    return version;
}

ZelpRequest::ZelpRequest(IZelpLib* lib, const std::string& transactionName, const std::string& account,
                         const std::string& version, bool noDefaultAccount)
    : Entity(zelpNamespacePrefix(), "request"),
      m_lib(lib),
      m_transactionName(transactionName),
      m_version(version.empty() ? zelpProtocolVersion() : version),
      m_account(account) {
    setAttribute("xmlns:zelp", std::string(kNamespaceHost) + "/eds/zelp/" + m_version);
    readClocks();
    if (m_account.empty() && !noDefaultAccount && m_lib) {
        if (const std::shared_ptr<config::SystemData> data = m_lib->getSystemData())
            m_account = data->getCurrentDeviceAccount();
    }
}

void ZelpRequest::readClocks() {
    m_wallSeconds = static_cast<uint32_t>(config::SystemData::currentTime());
    const std::shared_ptr<config::SystemData> data = m_lib ? m_lib->getSystemData() : nullptr;
    m_secureClock = data ? static_cast<uint32_t>(data->getSecureTime()) : 0;
}

void ZelpRequest::prepare(ZelpResponse& response) {
    readClocks();
    m_context = createSecurityContext();
    const std::shared_ptr<config::SystemData> data = m_lib ? m_lib->getSystemData() : nullptr;
    m_clientRequestId = data ? std::to_string(data->newTransactionId()) : std::string();
    response.setSecurityContext(m_context);
    response.setClientRequestId(m_clientRequestId);
}

void ZelpRequest::serialize(archiving::OutputArchive& archive) const {
    m_writeError = ZVErr();
    const ZelpHeader header(getNamespace(), m_lib, m_context,
                            ClientServerTimes(getNamespace(), m_secureClock, m_wallSeconds));
    archive.writeRecord(header);
    failWrite(header.writeError());
}

std::shared_ptr<oxta::OxtaContext> ZelpRequest::createSecurityContext() {
    const std::shared_ptr<crypto::ICryptoFactory> factory = m_lib ? m_lib->getCryptoFactory() : nullptr;
    return factory ? std::make_shared<oxta::OxtaContext>(factory, m_account) : nullptr;
}

ZVErr ZelpRequest::takeWriteError() const {
    ZVErr error = m_writeError;
    m_writeError = ZVErr();
    return error;
}

void ZelpRequest::failWrite(const ZVErr& error) const {
    if (m_writeError.ok() && !error.ok()) m_writeError = error;
}

void writeAppAndSessionIds(archiving::OutputArchive& archive, IZelpLib& lib,
                           const std::string& namespacePrefix) {
    const std::shared_ptr<config::SystemData> data = lib.getSystemData();
    archive.writeRecord(
        archiving::PrimitiveEntity<uint64_t>(namespacePrefix, "appid", data ? data->getAppId() : 0));
    archive.writeRecord(
        archiving::PrimitiveEntity<uint64_t>(namespacePrefix, "sessionid", data ? data->getSessionId() : 0));
}

}  // namespace zelp
}  // namespace quorvex
