#include "SessionParams.h"

#include <memory>
#include <vector>

#include "IZelpLib.h"
#include "SystemData.h"
#include "ZelpElementNames.h"

namespace quorvex {
namespace zelp {

SessionParam::SessionParam(const std::string& namespacePrefix)
    : Entity(namespacePrefix, names::sessionParams::sessionparam) {}

SessionParam::SessionParam(const std::string& namespacePrefix,
                           const std::pair<std::string, std::string>& param)
    : Entity(namespacePrefix, names::sessionParams::sessionparam),
      m_name(param.first),
      m_value(param.second) {}

void SessionParam::serialize(archiving::OutputArchive& archive) const {
    archive.writeRecord(
        archiving::PrimitiveEntity<std::string>(getNamespace(), names::sessionParams::name, m_name));
    archive.writeRecord(
        archiving::PrimitiveEntity<std::string>(getNamespace(), names::sessionParams::value, m_value));
}

void writeSessionParams(archiving::OutputArchive& archive, IZelpLib& lib,
                        const std::string& namespacePrefix) {
    const std::shared_ptr<config::SystemData> data = lib.getSystemData();
    if (!data) return;
    const std::vector<config::SystemData::TextPair> params = data->getSessionParams();
    if (params.empty()) return;
    archiving::CollectionEntity<SessionParam> list(namespacePrefix, names::sessionParams::sessionparams);
    for (const config::SystemData::TextPair& param : params)
        list.getItems().emplace_back(namespacePrefix, param);
    archive.writeRecord(list);
}

}  // namespace zelp
}  // namespace quorvex
