#ifndef QUORVEX_ASE_FILEPERSISTENTSTORE_H
#define QUORVEX_ASE_FILEPERSISTENTSTORE_H

#include <cstdint>
#include <map>
#include <string>

#include "IPersistentStore.h"

namespace quorvex {
namespace ase {

// The engine's persistent store over plain files, one per key in a folder
// (named after the key's secure-store entry, "MC/SDS" as "MC_SDS"), for the
// engine's own tools and tests: the encoding and the length limits are the
// player's store's. A document is kept as its compact JSON text, deflated
// (zlib) and Base64-encoded. Files are replaced atomically. No lock.
class FilePersistentStore : public IPersistentStore {
public:
    explicit FilePersistentStore(const std::string& folder);

    // 0 is no limit. The player sets key 0's from "maxNetworkMonitorStore".
    void setSizeLimit(PersistentStoreKey key, uint32_t limit);
    // "maxNetworkMonitorStore" read as the player reads it: 4096 by
    // default and outside 64..65536.
    static uint32_t networkMonitorLimit(const std::string& text);
    // The file of a key, empty for a key outside 0..3.
    std::string pathOf(PersistentStoreKey key) const;

    std::string loadString(PersistentStoreKey key) override;
    base::Variant loadVariant(PersistentStoreKey key) override;
    int32_t saveString(PersistentStoreKey key, const std::string& text) override;
    int32_t saveVariant(PersistentStoreKey key, const base::Variant& value) override;

private:
    std::string m_folder;
    std::map<PersistentStoreKey, uint32_t> m_limits;
};

}  // namespace ase
}  // namespace quorvex

#endif
