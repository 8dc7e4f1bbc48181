#ifndef QUORVEX_ZEQ_OXTABRIDGE_H
#define QUORVEX_ZEQ_OXTABRIDGE_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>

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

    // Context names with a record at once, and transactions open beyond
    // the base ones at once: what a script asks for beyond them is refused,
    // so that its names and transactions never grow the object unbounded.
    static constexpr size_t kMaxRecords = 128;
    static constexpr size_t kMaxOpenTransactions = 256;

    OxtaBridge();
    ~OxtaBridge() override;

    // The context names that hold a record now.
    size_t recordCount();

    bool invoke(int method, const Request& request) override;
    bool getProperty(int property, base::Variant* value) override;
    bool isConfidentialProperty(int property) const override;

private:
    struct Transaction {
        // The open transactions by number. 0, the base transaction, always
        // holds a context; the next number is one above the highest open
        // one, so an ended number is not given out again while a higher one
        // is open.
        std::map<uint32_t, std::shared_ptr<oxta::OxtaContext>> authContexts;
        std::shared_ptr<oxta::DiffieHellmanWrapper> diffieHellman;

        uint32_t nextNumber() const { return authContexts.rbegin()->first + 1; }
        // Nothing but the base transaction: a record that can be rebuilt.
        bool idle() const { return authContexts.size() == 1 && !diffieHellman; }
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
    // With m_mutex held: the name's record, made with its base transaction
    // when missing. Null (nothing kept) before the core library exists, and
    // when kMaxRecords records are busy: an idle one makes room, since its
    // base transaction is built again from the stores on its next use.
    Transaction* getTransaction(const std::string& name);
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
    // Transactions open beyond the base ones, of all records.
    size_t m_openTransactions = 0;
};

}  // namespace zeq
}  // namespace quorvex

#endif
