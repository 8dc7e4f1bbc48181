#ifndef QUORVEX_ZEQ_OXTABRIDGE_H
#define QUORVEX_ZEQ_OXTABRIDGE_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Mutex.h"
#include "ZvObject.h"

namespace quorvex {

class IZelpLib;

namespace oxta {
class DiffieHellmanWrapper;
class OxtaContext;
}  // namespace oxta

namespace zeq {

// "zoka.oxta": the device's authentication services for the script. A
// context is named by a device-account key; per context the object keeps
// its security contexts, one per open transaction (entry 0, the base
// transaction, always exists), and the key pair of a key exchange in
// progress. Through them the script completes key exchanges (client ticket
// and keys, or provisioning keys), encrypts, decrypts, signs, MACs and
// verifies signed responses, and computes digests.
//
// Every method answers with the event "returnValue" carrying the request's
// "idx"; those answers, and every message carrying "contexts" (the tickets),
// are confidential.
class OxtaBridge : public ZvObject {
public:
    enum Property { Contexts = 0, ProvisionType = 1 };
    enum Method {
        BeginTransaction = 0,
        ClearCticket,
        CreateCticket,
        Decrypt,
        Encrypt,
        EndTransaction,
        GetCticket,
        GetDHPublicKey,
        GetNpTicket,
        Hash,
        Hmac,
        Provision,
        ResetNpTicket,
        SetRegistered,
        Sign,
        Verify,
    };

    OxtaBridge();
    ~OxtaBridge() override;

    bool invoke(int method, const Request& request) override;
    bool getProperty(int property, base::Variant* value) override;
    bool isConfidentialProperty(int property) const override;

private:
    struct Transaction {
        // Index = transaction number; an ended one stays empty until the
        // empty entries at the end are trimmed.
        std::vector<std::shared_ptr<oxta::OxtaContext>> authContexts;
        std::shared_ptr<oxta::DiffieHellmanWrapper> diffieHellman;
        bool initialised = false;
    };

    // The "context" argument: a name, and a transaction number when it is a
    // map handle.
    struct Handle {
        std::string name;
        uint32_t transaction = 0;
        bool isMap = false;
    };
    static Handle handleOf(const Request& request);

    IZelpLib* zelpLib() const;
    std::shared_ptr<oxta::OxtaContext> newContext(const std::string& name);
    // With m_mutex held.
    Transaction& getTransaction(const std::string& name);
    // With m_mutex held; empty (logged when out of range) for an ended or
    // unknown transaction.
    std::shared_ptr<oxta::OxtaContext> getContext(const Handle& handle);

    // The method's answer; reply carries "idx" and, when given, "data"
    // (taken from the caller).
    void reply(const std::string& idx, base::Variant* data, const Request& request);
    // "data" as non-empty text, else reported missing (null). Text is read
    // where the request holds it (payloads run to hundreds of KiB); other
    // values are converted into spare.
    const std::string* dataArgument(const Request& request, int method, std::string* spare);

    bool beginTransaction(const Request& request, const std::string& idx);
    bool clearCticket(const Request& request, const std::string& idx);
    bool createCticket(const Request& request, const std::string& idx);
    // With m_mutex and the auth lock held: stores the exchange's ticket and
    // keys for the account; false (logged) when that fails, after removing
    // the account unless it existed before.
    bool completeExchange(IZelpLib& lib, Transaction& record, const std::string& name,
                          const std::string& ticket, const std::string& serverKey, double expiration,
                          bool hadAccount);
    bool crypt(int method, const Request& request, const std::string& idx);
    bool endTransaction(const Request& request, const std::string& idx);
    bool getDHPublicKey(const Request& request, const std::string& idx);
    bool hash(const Request& request, const std::string& idx);
    bool signOrMac(int method, const Request& request, const std::string& idx);
    bool provision(const Request& request, const std::string& idx);
    bool verify(const Request& request, const std::string& idx);

    base::Mutex m_mutex{MutexRank_OxtaBridge, "OxtaBridge"};
    std::map<std::string, Transaction> m_transactions;
};

}  // namespace zeq
}  // namespace quorvex

#endif
