#include "PingRequest.h"

#include "IZelp.h"

namespace quorvex {
namespace zelp {

PingRequest::PingRequest(IZelpLib* lib, const std::string& account, bool noDefaultAccount)
    : ZelpRequest(lib, "ping", account, std::string(), noDefaultAccount) {}

void PingRequest::serialize(archiving::OutputArchive& archive) const {
    ZelpRequest::serialize(archive);
    archive.writeRecord(archiving::PrimitiveEntity<std::string>(getNamespace(), "ping"));
}

ZVErr PingRequest::send(std::shared_ptr<ZelpResponse>& response, IZelp& engine, const std::string& account,
                        bool noDefaultAccount) {
    PingRequest request(engine.getLibrary(), account, noDefaultAccount);
    response = std::make_shared<EmptyResponse>(zelpNamespacePrefix(), engine.getLibrary());
    return engine.execute(request, *response, -1);
}

}  // namespace zelp
}  // namespace quorvex
