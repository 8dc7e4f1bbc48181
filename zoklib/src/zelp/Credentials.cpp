#include "Credentials.h"

#include <memory>

#include "ICryptoFactory.h"
#include "IManifestCache.h"
#include "IZelpLib.h"
#include "SecureStore.h"
#include "SecureStoreKeys.h"
#include "SystemData.h"

namespace quorvex {
namespace zelp {

void clearCredentials(IZelpLib& lib, bool transientKeys, const std::string& account) {
    const std::shared_ptr<config::SystemData> data = lib.getSystemData();
    if (!data) return;
    const std::string current = data->getCurrentDeviceAccount();
    const std::string target = account.empty() ? current : account;
    const std::shared_ptr<config::SecureStore> store = data->getSecureStore();
    {
        config::SecureStore::Transaction transaction(store);
        data->setCTicket(std::vector<unsigned char>(), config::SystemData::TextPair(), 0, target);
        store->removeForAccount(target, config::AccountKey_QuorvexId);
        store->removeForAccount(target, config::AccountKey_SecureQuorvexId);
        if (const std::shared_ptr<crypto::ICryptoFactory> factory = lib.getCryptoFactory()) {
            factory->clearAccountKeys(target);
            if (transientKeys) factory->clearTransientKeys();
        }
        if (target == current) {
            data->setMTicket(std::vector<unsigned char>(), 0);
            data->setStreamDownloadSpeed(std::string());
            data->setQuorvexIdCookie(config::SystemData::TextPair());
        }
    }
    if (const std::shared_ptr<mediacontrol::IManifestCache> cache = lib.getManifestCache()) cache->clear();
}

}  // namespace zelp
}  // namespace quorvex
