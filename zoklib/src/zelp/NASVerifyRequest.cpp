#include "NASVerifyRequest.h"

#include "IZelp.h"
#include "IZelpLib.h"
#include "Log.h"
#include "SystemData.h"
#include "TraceArea.h"
#include "XmlEscape.h"

namespace quorvex {
namespace zelp {

namespace {

const char kNasVerify[] = "nasverify";

// "nasverify" with its "nastoken", the system data's token; only ever
// written.
class NASVerifyBody : public archiving::Entity {
public:
    explicit NASVerifyBody(const std::string& token)
        : Entity(zelpNamespacePrefix(), kNasVerify), m_token(token) {}

    bool deserialize(archiving::InputArchive&) override { return false; }
    void serialize(archiving::OutputArchive& archive) const override {
        archive.writeRecord(archiving::PrimitiveEntity<std::string>(getNamespace(), "nastoken", m_token));
    }

private:
    const std::string m_token;
};

std::string storedToken(IZelpLib* lib) {
    const std::shared_ptr<config::SystemData> data = lib ? lib->getSystemData() : nullptr;
    const std::vector<unsigned char> bytes = data ? data->getNasVerifyData() : std::vector<unsigned char>();
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace

NASVerifyRequest::NASVerifyRequest(IZelpLib* lib)
    : ZelpRequest(lib, kNasVerify, std::string()),
      m_token(storedToken(lib)),
      m_body(std::make_shared<NASVerifyBody>(m_token)) {}

bool NASVerifyRequest::isSendableToken(const std::string& token) {
    return token.find('\r') == std::string::npos && archiving::xml::isXmlText(token);
}

void NASVerifyRequest::serialize(archiving::OutputArchive& archive) const {
    ZelpRequest::serialize(archive);
    if (!isSendableToken(m_token)) {
        base::Log::error(TRACE_ZELP,
                         "NAS token of %zu bytes cannot travel in XML unchanged (not UTF-8 text that XML "
                         "allows, or a carriage return): not sent",
                         m_token.size());
        failWrite(ZVErr(ZVErr_BadParameter));
        return;
    }
    archive.writeRecord(*m_body);
}

ZVErr NASVerifyRequest::send(std::shared_ptr<EmptyResponse>& response, IZelp& engine) {
    NASVerifyRequest request(engine.getLibrary());
    response = std::make_shared<EmptyResponse>(zelpNamespacePrefix(), engine.getLibrary());
    return engine.execute(request, *response, -1);
}

}  // namespace zelp
}  // namespace quorvex
