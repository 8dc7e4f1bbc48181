#include "KeyExchange.h"

#include <vector>

#include "DHPubKey.h"
#include "ICryptoFactory.h"
#include "IManifestCache.h"
#include "IZelpLib.h"
#include "Log.h"
#include "PublicKeyEntities.h"
#include "QuorvexID.h"
#include "ReadWriteLock.h"
#include "SecureStore.h"
#include "SecureStoreKeys.h"
#include "SystemData.h"
#include "TicketEntity.h"
#include "TraceArea.h"

namespace quorvex {
namespace zelp {

ZVErr KeyExchange::buildRequestKey(IZelpLib& lib, std::shared_ptr<oxta::DiffieHellmanWrapper>& dh,
                                   std::shared_ptr<ClientPublicKey>& clientKey,
                                   const std::string& namespacePrefix) {
    const std::shared_ptr<crypto::ICryptoFactory> factory = lib.getCryptoFactory();
    const std::shared_ptr<crypto::IDiffieHellman> pair = factory ? factory->createDiffieHellman() : nullptr;
    if (!pair) return ZVErr(ZVErr_NoMemory);
    dh = std::make_shared<oxta::DiffieHellmanWrapper>(pair);
    std::vector<unsigned char> text;
    const ZVErr encoded = oxta::encodeDHPublicKey(*dh, text);
    if (!encoded.ok()) return encoded;
    clientKey = std::make_shared<ClientPublicKey>(namespacePrefix, std::string(text.begin(), text.end()),
                                                  std::to_string(pair->getVersion()));
    return ZVErr();
}

ZVErr KeyExchange::completeFromResponse(IZelpLib& lib, const CTicketEntity& ticket, const QuorvexID* identity,
                                        const ServerPublicKey& serverKey,
                                        const std::shared_ptr<oxta::DiffieHellmanWrapper>& dh,
                                        const std::string& account, bool newSession) {
    std::vector<unsigned char> keyText;
    serverKey.getBytes(keyText);
    std::vector<unsigned char> serverValue;
    const ZVErr decoded = oxta::decodeDHPublicKey(serverValue, keyText);
    if (!decoded.ok()) return decoded;

    const std::shared_ptr<config::SystemData> data = lib.getSystemData();
    const std::shared_ptr<crypto::ICryptoFactory> factory = lib.getCryptoFactory();
    if (!data || !factory || !dh) return ZVErr(ZVErr_Crypto_FactorySetKeysFailed);
    const std::shared_ptr<config::SecureStore> store = data->getSecureStore();

    bool current;
    ZVErr committed;
    {
        base::ScopedReadWriteLock lock(data->getAuthLock(), base::ReadWriteLock::Write);
        config::SecureStore::Transaction transaction(store);
        // The keys first: when they cannot be had, nothing else is stored.
        if (!factory->storeAccountKeys(account, dh->dh(), serverValue)) {
            base::Log::error(TRACE_ZELP, "No keys from the key exchange of account %s; its credentials stay",
                             account.c_str());
            return ZVErr(ZVErr_Crypto_FactorySetKeysFailed);
        }
        current = account == data->getCurrentDeviceAccount();
        if (current) {
            const config::SystemData::TextPair cookie =
                identity ? identity->toPair() : data->getQuorvexIdCookie();
            data->setCTicket(ticket.getValue(), cookie, static_cast<int64_t>(ticket.getExpiration()),
                             account);
            if (identity) data->setQuorvexId(identity->toPair());
            factory->clearTransientKeys();
            if (newSession) {
                data->setMTicket(std::vector<unsigned char>(), 0);
                data->setStreamDownloadSpeed(std::string());
            }
        } else {
            data->storeCTicket(account, ticket.getValue(), static_cast<int64_t>(ticket.getExpiration()));
            if (identity) {
                store->setForAccount(account, config::AccountKey_QuorvexId, identity->toPair().first);
                store->setForAccount(account, config::AccountKey_SecureQuorvexId, identity->toPair().second);
            }
        }
        committed = transaction.commit();
    }
    store->flush();
    if (current) {
        if (const std::shared_ptr<mediacontrol::IManifestCache> cache = lib.getManifestCache())
            cache->clear();
    }
    // The store keeps what the device could not take for the run (it says
    // why itself): the exchange holds, and the next start exchanges again.
    if (!committed.ok())
        base::Log::warn(TRACE_ZELP, "The credentials of account %s are kept for this run only: %s",
                        account.c_str(), committed.toString().c_str());
    return ZVErr();
}

}  // namespace zelp
}  // namespace quorvex
