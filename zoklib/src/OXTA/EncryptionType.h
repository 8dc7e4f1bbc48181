#ifndef QUORVEX_OXTA_ENCRYPTIONTYPE_H
#define QUORVEX_OXTA_ENCRYPTIONTYPE_H

#include <map>
#include <memory>
#include <string>

#include "CipherWrapper.h"

namespace quorvex {
namespace oxta {

// The envelope versions as encryption types "None", "Test" and "Full", one
// shared instance each, told apart by identity. Which types incoming
// envelopes may use, and which type new contexts send with (current_), is
// process-wide: the core library sets it up at start and resets it at
// shutdown, while no other thread wraps or unwraps.
class EncryptionType {
public:
    EncryptionType(std::string name, std::shared_ptr<const CipherWrapper> wrapper)
        : name_(std::move(name)), wrapper_(std::move(wrapper)) {}

    static std::shared_ptr<const EncryptionType> none();
    static std::shared_ptr<const EncryptionType> test();
    static std::shared_ptr<const EncryptionType> full();

    const std::string& name() const { return name_; }
    const std::shared_ptr<const CipherWrapper>& wrapper() const { return wrapper_; }
    // "EncryptionType[Full:CipherWrapper[Full:0x02]]"
    std::string toString() const;

    // Allows the three types, builds the wrapper registry and makes Full
    // the current type; only the first time after start or a reset.
    static void initAllowed();
    // Only marks the allowed map unbuilt and resets the wrapper registry.
    static void resetAllowed();
    static bool isAllowed(const std::shared_ptr<const EncryptionType>& type);
    // The flag of the type whose wrapper is that very instance.
    static bool isAllowed(const std::shared_ptr<const CipherWrapper>& wrapper);
    // False, nothing changed, for a type other than the three.
    static bool setAllowed(const std::shared_ptr<const EncryptionType>& type, bool allowed);

    static std::shared_ptr<const EncryptionType> current_;

private:
    std::string name_;
    std::shared_ptr<const CipherWrapper> wrapper_;

    static std::map<std::shared_ptr<const EncryptionType>, bool,
                    std::owner_less<std::shared_ptr<const EncryptionType>>>
        allowedEncryption_;
    static bool allowedBuilt_;
};

}  // namespace oxta
}  // namespace quorvex

#endif
