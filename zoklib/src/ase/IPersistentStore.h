#ifndef QUORVEX_ASE_IPERSISTENTSTORE_H
#define QUORVEX_ASE_IPERSISTENTSTORE_H

#include <cstdint>
#include <string>

#include "Variant.h"

namespace quorvex {
namespace ase {

// The engine's store of values kept from one playback to the next, one text
// per numbered key. A document is kept as its compact JSON text, deflated
// and Base64-encoded.
class IPersistentStore {
public:
    enum PersistentStoreKey : int32_t {
        StreamDownloadSpeed = 0,  // the network monitor's document
        PersistedPdr = 1,
        PersistedPfr = 2,
        PersistedLnc = 3,  // the auto-tuned connection count
    };

    static constexpr int32_t OK = 0;
    static constexpr int32_t TOO_LONG = -600;
    static constexpr int32_t ENCODING_FAILED = -601;

    virtual ~IPersistentStore() = default;
    // The stored text; empty when nothing is stored or the key is unknown.
    virtual std::string loadString(PersistentStoreKey key) = 0;
    // The stored document; null when nothing usable is stored.
    virtual base::Variant loadVariant(PersistentStoreKey key) = 0;
    // OK, or TOO_LONG (nothing stored) when the key's length limit is passed.
    virtual int32_t saveString(PersistentStoreKey key, const std::string& text) = 0;
    // OK, TOO_LONG for an encoded text over the limit, ENCODING_FAILED.
    virtual int32_t saveVariant(PersistentStoreKey key, const base::Variant& value) = 0;
};

}  // namespace ase
}  // namespace quorvex

#endif
