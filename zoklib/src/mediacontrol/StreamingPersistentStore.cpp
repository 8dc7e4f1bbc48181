#include "StreamingPersistentStore.h"

#include <sstream>

#include "FilePersistentStore.h"
#include "IZelpLib.h"
#include "SystemData.h"
#include "ZLib.h"

namespace quorvex {
namespace mediacontrol {
namespace {

// A stored document inflates to a few kilobytes; a corrupt one must not
// inflate to much more.
constexpr size_t MAXIMUM_DOCUMENT = size_t(1) << 20;

}  // namespace

StreamingPersistentStore::StreamingPersistentStore(IZelpLib& library) : m_library(library) {}

void StreamingPersistentStore::setSizeLimit(PersistentStoreKey key, uint32_t limit) {
    m_limits[key] = limit;
}

uint32_t StreamingPersistentStore::networkMonitorLimit(const std::string& text) {
    return ase::FilePersistentStore::networkMonitorLimit(text);
}

std::string StreamingPersistentStore::loadString(PersistentStoreKey key) {
    const std::shared_ptr<config::SystemData> data = m_library.getSystemData();
    if (!data) return std::string();
    switch (key) {
        case StreamDownloadSpeed:
            return data->getStreamDownloadSpeed();
        case PersistedPdr:
            return data->getPersistedPdr();
        case PersistedPfr:
            return data->getPersistedPfr();
        case PersistedLnc:
            return data->getPersistedLnc();
    }
    return std::string();
}

base::Variant StreamingPersistentStore::loadVariant(PersistentStoreKey key) {
    const std::string text = loadString(key);
    if (text.empty()) return base::Variant();
    std::string json;
    if (!base::ZLib::uncompressBase64(json, text, MAXIMUM_DOCUMENT).ok()) return base::Variant();
    std::istringstream in(json);
    return base::Variant::fromJSON(in);
}

int32_t StreamingPersistentStore::saveString(PersistentStoreKey key, const std::string& text) {
    const auto limit = m_limits.find(key);
    if (limit != m_limits.end() && limit->second > 0 && text.size() > limit->second) return TOO_LONG;
    if (key < StreamDownloadSpeed || key > PersistedLnc) return OK;
    const std::shared_ptr<config::SystemData> data = m_library.getSystemData();
    if (!data) return WRITE_FAILED;
    ZVErr result;
    switch (key) {
        case StreamDownloadSpeed:
            result = data->setStreamDownloadSpeed(text);
            break;
        case PersistedPdr:
            result = data->setPersistedPdr(text);
            break;
        case PersistedPfr:
            result = data->setPersistedPfr(text);
            break;
        case PersistedLnc:
            result = data->setPersistedLnc(text);
            break;
    }
    return result.ok() ? OK : WRITE_FAILED;
}

int32_t StreamingPersistentStore::saveVariant(PersistentStoreKey key, const base::Variant& value) {
    std::string encoded;
    if (!base::ZLib::compressBase64(encoded, value.toString()).ok()) return ENCODING_FAILED;
    return saveString(key, encoded);
}

}  // namespace mediacontrol
}  // namespace quorvex
