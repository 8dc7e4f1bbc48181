#ifndef QUORVEX_ZELP_ZELPREQUEST_H
#define QUORVEX_ZELP_ZELPREQUEST_H

#include <cstdint>
#include <memory>
#include <string>

#include "Entity.h"
#include "ZVErr.h"

namespace quorvex {

class IZelpLib;

namespace oxta {
class OxtaContext;
}

namespace zelp {

class ZelpResponse;

// "zelp": the namespace prefix of every control-protocol element.
const std::string& zelpNamespacePrefix();
// "2.16": the protocol version that requests speak unless built with another.
const std::string& zelpProtocolVersion();

// The base of every control-protocol request ("request"): the header that
// all requests share (versions, language preferences and the encrypted
// client and server times) and the state that the engine refreshes before
// each attempt. Subclasses write the header first (this serialize) and then
// their body, and may replace the three hooks. A request lives for one
// transaction, on the transaction's thread.
class ZelpRequest : public archiving::Entity {
public:
    // version: empty for the default. An empty account becomes the current
    // device account unless noDefaultAccount is set (a request for no
    // account, made with the device's own keys).
    ZelpRequest(IZelpLib* lib, const std::string& transactionName, const std::string& account,
                const std::string& version = std::string(), bool noDefaultAccount = false);

    // Before every attempt: new clock values, a new security context and a
    // new client request id, which the response receives too.
    void prepare(ZelpResponse& response);

    // The header; subclasses add their body after it.
    void serialize(archiving::OutputArchive& archive) const override;
    // Requests are only ever written.
    bool deserialize(archiving::InputArchive&) override { return false; }

    // A context for the request's account from the crypto factory; none
    // without a factory.
    virtual std::shared_ptr<oxta::OxtaContext> createSecurityContext();
    // Whether the request may travel over plain HTTP; only a debug build
    // with its plain-HTTP option set acts on it.
    virtual bool allowsPlainHttp() const { return false; }
    // Whether the request's account must hold a client ticket.
    virtual bool requiresRegistration() const { return false; }

    IZelpLib* getLibrary() const { return m_lib; }
    const std::string& getTransactionName() const { return m_transactionName; }
    const std::string& getVersion() const { return m_version; }
    const std::string& getBaseUrl() const { return m_baseUrl; }
    void setBaseUrl(const std::string& url) { m_baseUrl = url; }
    const std::string& getAccount() const { return m_account; }
    const std::string& getClientRequestId() const { return m_clientRequestId; }
    uint32_t getClientTime() const { return m_secureClock; }
    uint32_t getServerTime() const { return m_wallSeconds; }
    std::shared_ptr<oxta::OxtaContext> getSecurityContext() const { return m_context; }

    // Why the last writing of the request cannot be sent (a payload that
    // could not be encoded), or OK; cleared by taking it.
    ZVErr takeWriteError() const;

protected:
    // What a body reports when part of it could not be written.
    void failWrite(const ZVErr& error) const;

private:
    void readClocks();

    IZelpLib* const m_lib;
    const std::string m_transactionName;
    const std::string m_version;
    std::string m_baseUrl;
    std::string m_account;
    std::string m_clientRequestId;
    uint32_t m_wallSeconds = 0;
    uint32_t m_secureClock = 0;
    std::shared_ptr<oxta::OxtaContext> m_context;
    mutable ZVErr m_writeError;
};

// Writes "appid" and then "sessionid" from the library's system data.
void writeAppAndSessionIds(archiving::OutputArchive& archive, IZelpLib& lib,
                           const std::string& namespacePrefix);

}  // namespace zelp
}  // namespace quorvex

#endif
