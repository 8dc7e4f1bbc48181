#ifndef QUORVEX_MEDIACONTROL_STREAMINGPERSISTENTSTORE_H
#define QUORVEX_MEDIACONTROL_STREAMINGPERSISTENTSTORE_H

#include <cstdint>
#include <map>
#include <string>

#include "IPersistentStore.h"

namespace quorvex {
class IZelpLib;

namespace mediacontrol {

// The streaming engine's values kept from one playback to the next, each
// key bound to one persisted value of the system data and so to one entry
// of the secure store: 0 "MC/SDS", 1 "MC/PDR", 2 "MC/PFR", 3 "MC/LNC". The
// store keeps nothing itself; the system data's lock serialises access. A
// document is kept as its JSON text, deflated (zlib) and Base64-encoded.
class StreamingPersistentStore : public ase::IPersistentStore {
public:
    // The secure store did not take the value (or there is no system data);
    // the previous value stays.
    static constexpr int32_t WRITE_FAILED = -602;

    explicit StreamingPersistentStore(IZelpLib& library);

    // 0 is no limit. Set before the store is handed to the engine.
    void setSizeLimit(PersistentStoreKey key, uint32_t limit);
    // The limit of key 0 from "maxNetworkMonitorStore": 4096 by default and
    // outside 64..65536.
    static uint32_t networkMonitorLimit(const std::string& text);

    // The stored text; empty when nothing is stored or the key is unknown.
    std::string loadString(PersistentStoreKey key) override;
    // The stored document; null when nothing usable is stored.
    base::Variant loadVariant(PersistentStoreKey key) override;
    // OK; TOO_LONG over the key's limit; WRITE_FAILED when the secure store
    // refused it. An unknown key is OK and stores nothing.
    int32_t saveString(PersistentStoreKey key, const std::string& text) override;
    // As saveString for the encoded text; ENCODING_FAILED when it cannot be
    // encoded.
    int32_t saveVariant(PersistentStoreKey key, const base::Variant& value) override;

private:
    IZelpLib& m_library;
    std::map<PersistentStoreKey, uint32_t> m_limits;
};

}  // namespace mediacontrol
}  // namespace quorvex

#endif
