#include "FilePersistentStore.h"

#include <fstream>
#include <iterator>
#include <sstream>

#include "AtomicFile.h"
#include "ZLib.h"

namespace quorvex {
namespace ase {
namespace {

const char* const kFileNames[] = {"MC_SDS", "MC_PDR", "MC_PFR", "MC_LNC"};

// A stored document inflates to a few kilobytes; a corrupt one must not
// inflate to much more.
constexpr size_t MAXIMUM_DOCUMENT = size_t(1) << 20;

bool known(IPersistentStore::PersistentStoreKey key) {
    return key >= IPersistentStore::StreamDownloadSpeed && key <= IPersistentStore::PersistedLnc;
}

}  // namespace

FilePersistentStore::FilePersistentStore(const std::string& folder) : m_folder(folder) {}

void FilePersistentStore::setSizeLimit(PersistentStoreKey key, uint32_t limit) {
    m_limits[key] = limit;
}

uint32_t FilePersistentStore::networkMonitorLimit(const std::string& text) {
    std::istringstream in(text);
    int64_t value = 0;
    in >> value;
    if (text.empty() || in.fail() || value < 64 || value > 65536) return 4096;
    return static_cast<uint32_t>(value);
}

std::string FilePersistentStore::pathOf(PersistentStoreKey key) const {
    return known(key) ? m_folder + "/" + kFileNames[key] : std::string();
}

std::string FilePersistentStore::loadString(PersistentStoreKey key) {
    if (!known(key)) return std::string();
    std::ifstream in(pathOf(key), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

base::Variant FilePersistentStore::loadVariant(PersistentStoreKey key) {
    const std::string text = loadString(key);
    if (text.empty()) return base::Variant();
    std::string json;
    if (!base::ZLib::uncompressBase64(json, text, MAXIMUM_DOCUMENT).ok()) return base::Variant();
    std::istringstream in(json);
    return base::Variant::fromJSON(in);
}

int32_t FilePersistentStore::saveString(PersistentStoreKey key, const std::string& text) {
    const auto limit = m_limits.find(key);
    if (limit != m_limits.end() && limit->second > 0 && text.size() > limit->second) return TOO_LONG;
    if (!known(key)) return OK;
    if (loadString(key) == text) return OK;
    // A store that cannot write keeps the previous value, as a refused one does.
    base::AtomicFile::write(pathOf(key), text, 0600);
    return OK;
}

int32_t FilePersistentStore::saveVariant(PersistentStoreKey key, const base::Variant& value) {
    std::string encoded;
    if (!base::ZLib::compressBase64(encoded, value.toString()).ok()) return ENCODING_FAILED;
    return saveString(key, encoded);
}

}  // namespace ase
}  // namespace quorvex
