#include "EncryptionType.h"

namespace quorvex {
namespace oxta {

std::shared_ptr<const EncryptionType> EncryptionType::current_;
std::map<std::shared_ptr<const EncryptionType>, bool, std::owner_less<std::shared_ptr<const EncryptionType>>>
    EncryptionType::allowedEncryption_;
bool EncryptionType::allowedBuilt_ = false;

std::shared_ptr<const EncryptionType> EncryptionType::none() {
    static const auto instance = std::make_shared<const EncryptionType>("None", CipherWrapper::null());
    return instance;
}

std::shared_ptr<const EncryptionType> EncryptionType::test() {
    static const auto instance = std::make_shared<const EncryptionType>("Test", CipherWrapper::test());
    return instance;
}

std::shared_ptr<const EncryptionType> EncryptionType::full() {
    static const auto instance = std::make_shared<const EncryptionType>("Full", CipherWrapper::full());
    return instance;
}

std::string EncryptionType::toString() const {
    return "EncryptionType[" + name_ + ":" + wrapper_->toString() + "]";
}

void EncryptionType::initAllowed() {
    if (allowedBuilt_) return;
    allowedBuilt_ = true;
    for (const auto& type : {none(), test(), full()}) allowedEncryption_[type] = true;
    CipherWrapper::initWrappers();
    current_ = full();
}

void EncryptionType::resetAllowed() {
    allowedBuilt_ = false;
    CipherWrapper::resetWrappers();
}

bool EncryptionType::isAllowed(const std::shared_ptr<const EncryptionType>& type) {
    initAllowed();
    const auto found = allowedEncryption_.find(type);
    return found != allowedEncryption_.end() && found->second;
}

bool EncryptionType::isAllowed(const std::shared_ptr<const CipherWrapper>& wrapper) {
    initAllowed();
    for (const auto& entry : allowedEncryption_)
        if (entry.first->wrapper_.get() == wrapper.get()) return entry.second;
    return false;
}

bool EncryptionType::setAllowed(const std::shared_ptr<const EncryptionType>& type, bool allowed) {
    initAllowed();
    const auto found = allowedEncryption_.find(type);
    if (found == allowedEncryption_.end()) return false;
    found->second = allowed;
    return true;
}

}  // namespace oxta
}  // namespace quorvex
