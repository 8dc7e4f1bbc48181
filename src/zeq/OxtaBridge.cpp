#include "OxtaBridge.h"

#include <algorithm>

#include "Base64.h"
#include "Credentials.h"
#include "DHPubKey.h"
#include "DeviceAccounts.h"
#include "Digester.h"
#include "ICryptoFactory.h"
#include "ISystem.h"
#include "IZelpLib.h"
#include "IZokLib.h"
#include "KeyExchange.h"
#include "Log.h"
#include "OxtaBridgeHttpStream.h"
#include "OxtaContext.h"
#include "PublicKeyEntities.h"
#include "SecretMembers.h"
#include "SecureStore.h"
#include "SystemData.h"
#include "TicketEntity.h"
#include "Time.h"
#include "ZLib.h"
#include "ZelpRequest.h"
#include "ZokaBridge.h"

namespace quorvex {
namespace zeq {

using base::Log;
using base::ReadWriteLock;
using base::ScopedReadWriteLock;
using base::Variant;

namespace {

// A string argument in place, without copying a payload that may run to
// hundreds of KiB; another kind converted into spare.
const std::string& textArgumentInPlace(const Request& request, const char* name, std::string* spare) {
    const Variant& value = request.request[name];
    if (value.type() == Variant::Type::String) return value.string();
    *spare = ZokaBridge::stringArgument(request, name, nullptr);
    return *spare;
}

const ZvObject::PropertyInfo kOxtaProperties[] = {
    {"contexts", ZvObject::ReadOnly},
    {"provisionType", ZvObject::ReadOnly},
    {nullptr, 0},
};

const ZvObject::MethodInfo* oxtaMethods() {
    static const ZvObject::MethodInfo table[] = {
        {"beginTransaction", ZvObject::argumentNames("context", "idx")},
        {"clearCticket", ZvObject::argumentNames("context", "idx")},
        {"createCticket", ZvObject::argumentNames("context", "cticket", "serverkey", "idx")},
        {"decrypt", ZvObject::argumentNames("context", "data", "compressed", "idx")},
        {"encrypt", ZvObject::argumentNames("context", "data", "compressed", "idx")},
        {"endTransaction", ZvObject::argumentNames("context", "idx")},
        {"getCticket", {}},
        {"getDHPublicKey", ZvObject::argumentNames("context", "idx")},
        {"getNpTicket", ZvObject::argumentNames("idx")},
        {"hash", ZvObject::argumentNames("algo", "data", "idx")},
        {"hmac", ZvObject::argumentNames("context", "data", "idx")},
        {"provision", ZvObject::argumentNames("context", "serverkey", "idx")},
        {"resetNpTicket", ZvObject::argumentNames("idx")},
        {"setRegistered", ZvObject::argumentNames("reg")},
        {"sign", ZvObject::argumentNames("context", "data", "idx")},
        {"verify", ZvObject::argumentNames("context", "data", "headers", "idx")},
        {nullptr, {}},
    };
    return table;
}

// The answer text of one pool thread, kept from call to call. A buffer of
// this size allocated and freed on every call goes back to the system
// between calls (the allocator unmaps large blocks and trims the thread's
// heap), and every call would fault its pages in again. A buffer grown past
// kKeptCapacity is given back after its call.
const size_t kKeptCapacity = 1024 * 1024;

std::string& answerText() {
    thread_local std::string text;
    return text;
}

// After a call: the text of its answer, back from the delivery, becomes the
// thread's text buffer again, unless oversized.
void keepBuffers(Variant& answer) {
    std::string& text = answerText();
    if (answer.type() == Variant::Type::String) text = std::move(answer.string());
    if (text.capacity() > kKeptCapacity) std::string().swap(text);
}

const unsigned char* bytesAt(const std::string& text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

std::vector<unsigned char> bytesOf(const std::string& text) {
    const unsigned char* begin = reinterpret_cast<const unsigned char*>(text.data());
    return std::vector<unsigned char>(begin, begin + text.size());
}

std::string textOfBytes(const std::vector<unsigned char>& bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

bool booleanArgument(const Request& request, const char* name) {
    const Variant value = request.request[name].convert(Variant::Type::Boolean);
    return !value.isNull() && value.boolean();
}

std::shared_ptr<crypto::DigestAlgo> digestNamed(const std::string& name) {
    if (name == "sha1") return crypto::DigestAlgo::sha1();
    if (name == "sha224") return crypto::DigestAlgo::sha224();
    if (name == "sha256") return crypto::DigestAlgo::sha256();
    if (name == "sha384") return crypto::DigestAlgo::sha384();
    if (name == "sha512") return crypto::DigestAlgo::sha512();
    return nullptr;
}

}  // namespace

OxtaBridge::OxtaBridge() : ZvObject("oxta", kOxtaProperties, oxtaMethods()) {
    for (const char* name : {"cticket", "serverkey", "contexts"}) SecretMembers::add(name);
}

OxtaBridge::~OxtaBridge() = default;

IZelpLib* OxtaBridge::zelpLib() const {
    return dynamic_cast<IZelpLib*>(library().get());
}

bool OxtaBridge::isConfidentialProperty(int property) const {
    return property == Contexts;
}

OxtaBridge::Handle OxtaBridge::handleOf(const Request& request) {
    Handle handle;
    const Variant& context = request.request["context"];
    switch (context.type()) {
        case Variant::Type::String:
            handle.name = context.string();
            break;
        case Variant::Type::Integer:
        case Variant::Type::Double:
            handle.name = context.convert(Variant::Type::String).string();
            break;
        case Variant::Type::StringMap: {
            handle.isMap = true;
            const Variant name = context["context"].convert(Variant::Type::String);
            if (!name.isNull()) handle.name = name.string();
            const Variant number = context["transaction"].convert(Variant::Type::Integer);
            if (!number.isNull()) handle.transaction = static_cast<uint32_t>(number.integer());
            break;
        }
        default:
            break;
    }
    return handle;
}

std::shared_ptr<oxta::OxtaContext> OxtaBridge::newContext(const std::string& name) {
    IZelpLib* lib = zelpLib();
    const std::shared_ptr<crypto::ICryptoFactory> factory = lib ? lib->getCryptoFactory() : nullptr;
    const std::shared_ptr<config::SystemData> data = lib ? lib->getSystemData() : nullptr;
    if (!factory || !data) return nullptr;
    ScopedReadWriteLock lock(data->getAuthLock(), ReadWriteLock::Read);
    return std::make_shared<oxta::OxtaContext>(factory, name);
}

OxtaBridge::Transaction* OxtaBridge::getTransaction(const std::string& name) {
    const auto found = m_transactions.find(name);
    if (found != m_transactions.end()) return &found->second;
    // No context is kept before the library exists: the name must serve
    // once it does.
    std::shared_ptr<oxta::OxtaContext> base = newContext(name);
    if (!base) return nullptr;
    if (m_transactions.size() >= kMaxRecords) {
        const auto idle = std::find_if(m_transactions.begin(), m_transactions.end(),
                                       [](const auto& entry) { return entry.second.idle(); });
        if (idle == m_transactions.end()) {
            Log::error(TRACE_ZEQ, "Too many contexts in use: context %s refused", name.c_str());
            return nullptr;
        }
        m_transactions.erase(idle);
    }
    Transaction& record = m_transactions[name];
    record.authContexts.emplace(0, std::move(base));
    return &record;
}

std::shared_ptr<oxta::OxtaContext> OxtaBridge::getContext(const Handle& handle) {
    Transaction* record = getTransaction(handle.name);
    if (!record) return nullptr;
    if (handle.transaction >= record->nextNumber()) {
        Log::error(TRACE_ZEQ, "Invalid transaction %d for context %s",
                   static_cast<int32_t>(handle.transaction), handle.name.c_str());
        return nullptr;
    }
    const auto found = record->authContexts.find(handle.transaction);
    return found == record->authContexts.end() ? nullptr : found->second;
}

size_t OxtaBridge::recordCount() {
    base::ScopedMutex lock(m_mutex);
    return m_transactions.size();
}

void OxtaBridge::reply(const std::string& idx, Variant* data, const Request& request) {
    if (idx.empty()) return;
    Variant::StringMap members;
    members.emplace("idx", idx);
    // Moved in, not copied, and handed back after the delivery.
    if (data) members.emplace("data", std::move(*data));
    Variant answer(std::move(members));
    lendConfidentialEvent("returnValue", &answer, static_cast<int64_t>(base::Time::monoMS()), &request);
    if (data) *data = std::move(answer["data"]);
}

const std::string* OxtaBridge::dataArgument(const Request& request, int method, std::string* spare) {
    const std::string& data = textArgumentInPlace(request, "data", spare);
    if (!data.empty()) return &data;
    missingArgumentAt(method, "data");
    return nullptr;
}

bool OxtaBridge::invoke(int method, const Request& request) {
    std::string spare;
    const std::string& idx = textArgumentInPlace(request, "idx", &spare);
    // The library only for the methods that use it: finding it takes the
    // tree lock, which the hub's threads share.
    switch (method) {
        case BeginTransaction:
            return beginTransaction(request, idx);
        case ClearCticket:
            return clearCticket(request, idx);
        case CreateCticket:
            return createCticket(request, idx);
        case Decrypt:
        case Encrypt:
            return crypt(method, request, idx);
        case EndTransaction:
            return endTransaction(request, idx);
        case GetCticket: {
            IZelpLib* lib = zelpLib();
            const std::shared_ptr<config::SystemData> data = lib ? lib->getSystemData() : nullptr;
            Variant::StringMap answer;
            answer["cticket"] = data ? textOfBytes(data->getCTicket(std::string())) : std::string();
            Variant value(std::move(answer));
            reply(idx, &value, request);
            return true;
        }
        case GetDHPublicKey:
            return getDHPublicKey(request, idx);
        case GetNpTicket: {
            IZelpLib* lib = zelpLib();
            const std::shared_ptr<config::SystemData> data = lib ? lib->getSystemData() : nullptr;
            const std::shared_ptr<device::NPTicket> ticket = data ? data->getNPTicket() : nullptr;
            Variant value(ticket && ticket->isValid() ? textOfBytes(ticket->getTicket()) : std::string());
            reply(idx, &value, request);
            return true;
        }
        case Hash:
            return hash(request, idx);
        case Hmac:
        case Sign:
            return signOrMac(method, request, idx);
        case Provision:
            return provision(request, idx);
        case ResetNpTicket: {
            IZelpLib* lib = zelpLib();
            if (const std::shared_ptr<config::SystemData> data = lib ? lib->getSystemData() : nullptr)
                data->resetNPTicket();
            reply(idx, nullptr, request);
            return true;
        }
        case SetRegistered: {
            IZelpLib* lib = zelpLib();
            if (const std::shared_ptr<device::ISystem> system = lib ? lib->getSystem() : nullptr)
                system->setRegistered(booleanArgument(request, "reg"));
            reply(idx, nullptr, request);
            return true;
        }
        case Verify:
            return verify(request, idx);
        default:
            return ZvObject::invoke(method, request);
    }
}

bool OxtaBridge::beginTransaction(const Request& request, const std::string& idx) {
    const Handle handle = handleOf(request);
    if (handle.name.empty()) {
        missingArgumentAt(BeginTransaction, "context");
        return false;
    }
    Variant::StringMap answer;
    answer["context"] = handle.name;
    {
        base::ScopedMutex lock(m_mutex);
        Transaction* record = getTransaction(handle.name);
        const uint32_t number = record ? record->nextNumber() : 0;
        std::shared_ptr<oxta::OxtaContext> context;
        if (record && number != 0 && m_openTransactions < kMaxOpenTransactions)
            context = newContext(handle.name);
        if (!context) {
            if (record)
                Log::error(TRACE_ZEQ, "Too many transactions open: context %s refused", handle.name.c_str());
            lock.unlock();
            missingArgumentAt(BeginTransaction, "context");
            return false;
        }
        record->authContexts.emplace(number, std::move(context));
        ++m_openTransactions;
        answer["transaction"] = static_cast<long long>(number);
    }
    Variant value(std::move(answer));
    reply(idx, &value, request);
    return true;
}

bool OxtaBridge::clearCticket(const Request& request, const std::string& idx) {
    const Handle handle = handleOf(request);
    IZelpLib* lib = zelpLib();
    const std::shared_ptr<config::SystemData> data = lib ? lib->getSystemData() : nullptr;
    {
        base::ScopedMutex lock(m_mutex);
        const auto found = m_transactions.find(handle.name);
        if (found != m_transactions.end()) {
            m_openTransactions -= found->second.authContexts.size() - 1;
            m_transactions.erase(found);
        }
        if (data) {
            ScopedReadWriteLock authLock(data->getAuthLock(), ReadWriteLock::Write);
            const std::shared_ptr<config::DeviceAccounts> accounts = lib->getDeviceAccounts();
            if (!accounts || !accounts->removeAccount(handle.name).ok())
                zelp::clearCredentials(*lib, true, handle.name);
            sendPropertyUpdate({Contexts}, &request);
        }
    }
    reply(idx, nullptr, request);
    return true;
}

bool OxtaBridge::createCticket(const Request& request, const std::string& idx) {
    bool found = false;
    const std::string ticket = ZokaBridge::stringArgument(request, "cticket", &found);
    if (!found) {
        missingArgumentAt(CreateCticket, "cticket");
        return false;
    }
    const std::string serverKey = ZokaBridge::stringArgument(request, "serverkey", &found);
    if (!found) {
        missingArgumentAt(CreateCticket, "serverkey");
        return false;
    }
    const Variant expiration = request.request["expiration"].convert(Variant::Type::Double);
    if (expiration.isNull()) {
        missingArgumentAt(CreateCticket, "expiration");
        return false;
    }
    const Handle handle = handleOf(request);
    // Exchanges complete only on the base transaction, and only for a name
    // the stores accept as an account key.
    if (handle.transaction != 0 || !config::SecureStore::isValidAccountKey(handle.name)) {
        missingArgumentAt(CreateCticket, "context");
        return false;
    }
    IZelpLib* lib = zelpLib();
    const std::shared_ptr<config::SystemData> data = lib ? lib->getSystemData() : nullptr;
    const std::shared_ptr<config::DeviceAccounts> accounts = lib ? lib->getDeviceAccounts() : nullptr;
    bool completed = false;
    {
        base::ScopedMutex lock(m_mutex);
        Transaction* record = getTransaction(handle.name);
        if (record && record->diffieHellman && data && accounts) {
            ScopedReadWriteLock authLock(data->getAuthLock(), ReadWriteLock::Write);
            const bool hadAccount = accounts->hasAccount(handle.name);
            // A new account passes the device's limit and space check; when
            // it does not, nothing is stored and the pending key stays.
            const ZVErr added = hadAccount ? ZVErr() : accounts->addAccount(handle.name);
            if (!added.ok())
                Log::error(TRACE_ZEQ, "Can't add the device account of context %s: %s", handle.name.c_str(),
                           added.toString().c_str());
            else
                completed = completeExchange(*lib, *record, handle.name, ticket, serverKey, expiration.real(),
                                             hadAccount);
            sendPropertyUpdate({Contexts}, &request);
        }
    }
    Variant value(completed);
    reply(idx, &value, request);
    return true;
}

bool OxtaBridge::completeExchange(IZelpLib& lib, Transaction& record, const std::string& name,
                                  const std::string& ticket, const std::string& serverKey, double expiration,
                                  bool hadAccount) {
    const uint64_t expiry =
        expiration > 0 && expiration < 18446744073709551615.0 ? static_cast<uint64_t>(expiration) : 0;
    const zelp::CTicketEntity ticketEntity(zelp::zelpNamespacePrefix(), ticket, expiry);
    const zelp::ServerPublicKey keyEntity(zelp::zelpNamespacePrefix(), serverKey);
    const ZVErr result = zelp::KeyExchange::completeFromResponse(lib, ticketEntity, nullptr, keyEntity,
                                                                 record.diffieHellman, name, true);
    if (!result.ok()) {
        // Nothing was stored: the account this call added goes again, and
        // the pending key stays for another try.
        Log::error(TRACE_ZEQ, "Key exchange of context %s failed: %s", name.c_str(),
                   result.toString().c_str());
        if (!hadAccount) lib.getDeviceAccounts()->removeAccount(name);
        return false;
    }
    record.authContexts[0] = newContext(name);
    record.diffieHellman.reset();
    if (const std::shared_ptr<device::ISystem> system = lib.getSystem()) system->setRegistered(true);
    return true;
}

bool OxtaBridge::crypt(int method, const Request& request, const std::string& idx) {
    std::string spare;
    const std::string* input = dataArgument(request, method, &spare);
    if (!input) return false;
    const bool compressed = booleanArgument(request, "compressed");
    std::string packed;
    if (method == Encrypt && compressed) {
        if (!base::ZLib::gzip(packed, *input).ok()) {
            Log::error(TRACE_ZEQ, "Can't compress the data to encrypt");
            reply(idx, nullptr, request);
            return true;
        }
        input = &packed;
    }
    const Handle handle = handleOf(request);
    std::shared_ptr<oxta::OxtaContext> context;
    // The context reads the request's text and writes the answer's.
    std::string& text = answerText();
    bool hasCipher = false;
    bool done = false;
    {
        base::ScopedMutex lock(m_mutex);
        context = getContext(handle);
        if (context) {
            hasCipher = context->getCipher() != nullptr;
            if (hasCipher)
                done = method == Encrypt ? context->encrypt(bytesAt(*input), input->size(), text)
                                         : context->decrypt(bytesAt(*input), input->size(), text);
        }
    }
    if (!context) {
        missingArgumentAt(method, "context");
        return false;
    }
    if (method == Encrypt) {
        if (hasCipher && (!done || text.empty())) {
            Log::error(TRACE_ZEQ, "Encryption failed for context %s", handle.name.c_str());
            reply(idx, nullptr, request);
            return true;
        }
        // Without a cipher the data goes back only Base64-encoded, and says so.
        if (!hasCipher) base::Base64::encodeTo(bytesAt(*input), input->size(), text);
        Variant value;
        value["data"] = Variant(std::move(text));
        value["encrypted"] = hasCipher;
        reply(idx, &value, request);
        keepBuffers(value["data"]);
        return true;
    }
    // Without a cipher there is nothing to decrypt: no data rather than the
    // input's Base64 decoding passed off as plain text.
    if (!hasCipher || !done || text.empty()) {
        Log::error(TRACE_ZEQ, "Decryption failed for context %s%s", handle.name.c_str(),
                   hasCipher ? "" : ": no cipher");
        reply(idx, nullptr, request);
        return true;
    }
    if (compressed) {
        std::string unpacked;
        if (!base::ZLib::gunzip(unpacked, text).ok()) {
            Log::error(TRACE_ZEQ, "Can't decompress the decrypted data of context %s", handle.name.c_str());
            reply(idx, nullptr, request);
            return true;
        }
        text.swap(unpacked);
    }
    Variant value(std::move(text));
    reply(idx, &value, request);
    keepBuffers(value);
    return true;
}

bool OxtaBridge::endTransaction(const Request& request, const std::string& idx) {
    const Handle handle = handleOf(request);
    if (!handle.isMap || handle.transaction == 0) {
        missingArgumentAt(EndTransaction, "context");
        return false;
    }
    {
        base::ScopedMutex lock(m_mutex);
        Transaction* record = getTransaction(handle.name);
        if (!record || handle.transaction >= record->nextNumber()) {
            lock.unlock();
            missingArgumentAt(EndTransaction, "context");
            return false;
        }
        m_openTransactions -= record->authContexts.erase(handle.transaction);
    }
    reply(idx, nullptr, request);
    return true;
}

bool OxtaBridge::getDHPublicKey(const Request& request, const std::string& idx) {
    const Handle handle = handleOf(request);
    IZelpLib* lib = zelpLib();
    const std::shared_ptr<crypto::ICryptoFactory> factory = lib ? lib->getCryptoFactory() : nullptr;
    Variant answer;
    {
        base::ScopedMutex lock(m_mutex);
        Transaction* record = getTransaction(handle.name);
        if (record && !record->diffieHellman && factory) {
            if (const std::shared_ptr<crypto::IDiffieHellman> dh = factory->createDiffieHellman())
                record->diffieHellman = std::make_shared<oxta::DiffieHellmanWrapper>(dh);
        }
        std::vector<unsigned char> encoded;
        if (record && record->diffieHellman &&
            oxta::encodeDHPublicKey(*record->diffieHellman, encoded).ok()) {
            answer["version"] = std::to_string(record->diffieHellman->dh()->getVersion());
            answer["rc"] = textOfBytes(encoded);
        }
    }
    reply(idx, answer.isNull() ? nullptr : &answer, request);
    return true;
}

bool OxtaBridge::hash(const Request& request, const std::string& idx) {
    std::string spare;
    const std::string* data = dataArgument(request, Hash, &spare);
    if (!data) return false;
    const std::shared_ptr<crypto::DigestAlgo> algo =
        digestNamed(ZokaBridge::stringArgument(request, "algo", nullptr));
    if (!algo) {
        missingArgumentAt(Hash, "algo");
        return false;
    }
    crypto::Digester digester(algo);
    digester.init();
    digester.update(*data);
    Variant value(base::Base64::encode(textOfBytes(digester.final())));
    reply(idx, &value, request);
    return true;
}

bool OxtaBridge::signOrMac(int method, const Request& request, const std::string& idx) {
    std::string spare;
    const std::string* data = dataArgument(request, method, &spare);
    if (!data) return false;
    const Handle handle = handleOf(request);
    Variant answer;
    bool known = true;
    {
        base::ScopedMutex lock(m_mutex);
        const std::shared_ptr<oxta::OxtaContext> context = getContext(handle);
        known = context != nullptr;
        if (context && method == Hmac) {
            std::string mac;
            const ZVErr result = context->sign(mac, *data);
            if (result.ok())
                answer = Variant(std::move(mac));
            else
                Log::error(TRACE_ZEQ, "HMAC failure in OxtaBridge: %s", result.toString().c_str());
        } else if (context) {
            net::IHttpStream::Request description;
            const ZVErr result = context->signRequest(*data, description);
            if (result.ok()) {
                Variant::Array lines;
                for (const std::string& line : description.headers) lines.emplace_back(line);
                answer = Variant(std::move(lines));
            } else {
                Log::error(TRACE_ZEQ, "Signature failure in OxtaBridge: %s", result.toString().c_str());
            }
        }
    }
    if (!known) {
        missingArgumentAt(method, "context");
        return false;
    }
    reply(idx, answer.isNull() ? nullptr : &answer, request);
    return true;
}

bool OxtaBridge::provision(const Request& request, const std::string& idx) {
    bool found = false;
    const std::string serverKey = ZokaBridge::stringArgument(request, "serverkey", &found);
    if (!found) {
        missingArgumentAt(Provision, "serverkey");
        return false;
    }
    const Handle handle = handleOf(request);
    if (handle.transaction != 0) {
        missingArgumentAt(Provision, "context");
        return false;
    }
    IZelpLib* lib = zelpLib();
    const std::shared_ptr<crypto::ICryptoFactory> factory = lib ? lib->getCryptoFactory() : nullptr;
    bool provisioned = false;
    {
        base::ScopedMutex lock(m_mutex);
        Transaction* record = getTransaction(handle.name);
        std::vector<unsigned char> raw;
        if (record && record->diffieHellman && factory &&
            oxta::decodeDHPublicKey(raw, bytesOf(serverKey)).ok()) {
            // A failed derivation installs nothing: the key stays pending.
            if (factory->setTransientKeys(handle.name, record->diffieHellman->dh(), raw)) {
                record->diffieHellman.reset();
                record->authContexts[0] = newContext(handle.name);
                provisioned = true;
            } else {
                Log::error(TRACE_ZEQ, "Provisioning of context %s failed", handle.name.c_str());
            }
        }
    }
    Variant value(provisioned);
    reply(idx, &value, request);
    return true;
}

bool OxtaBridge::verify(const Request& request, const std::string& idx) {
    std::string spare;
    const std::string* body = dataArgument(request, Verify, &spare);
    if (!body) return false;
    const Handle handle = handleOf(request);
    bool verified = false;
    bool known = true;
    {
        base::ScopedMutex lock(m_mutex);
        const std::shared_ptr<oxta::OxtaContext> context = getContext(handle);
        known = context != nullptr;
        if (context) {
            OxtaBridgeHttpStream stream(ZokaBridge::stringArgument(request, "headers", nullptr));
            verified = context->verifyResponse(*body, stream).ok();
        }
    }
    if (!known) {
        missingArgumentAt(Verify, "context");
        return false;
    }
    Variant value(verified);
    reply(idx, &value, request);
    return true;
}

bool OxtaBridge::getProperty(int property, Variant* value) {
    IZelpLib* lib = zelpLib();
    if (!lib) {
        *value = Variant();
        return true;
    }
    switch (property) {
        case Contexts: {
            const std::shared_ptr<config::DeviceAccounts> accounts = lib->getDeviceAccounts();
            const std::shared_ptr<config::SystemData> data = lib->getSystemData();
            Variant::StringMap contexts;
            if (accounts && data) {
                for (const std::shared_ptr<config::AccountDetails>& account : accounts->getAccounts()) {
                    const std::vector<unsigned char> ticket = data->getCTicket(account->key);
                    if (ticket.empty()) continue;
                    Variant::StringMap entry;
                    entry["cticket"] = textOfBytes(ticket);
                    entry["expiration"] = static_cast<long long>(data->getCTicketExpiration(account->key));
                    contexts[account->key] = Variant(std::move(entry));
                }
            }
            *value = Variant(std::move(contexts));
            return true;
        }
        case ProvisionType: {
            const std::shared_ptr<device::ISystem> system = lib->getSystem();
            switch (system ? system->getAuthenticationType() : 0) {
                case 2:
                    *value = "x509";
                    break;
                case 3:
                    *value = "ecclink";
                    break;
                case 4:
                    *value = "npticket";
                    break;
                default:
                    *value = "";
                    break;
            }
            return true;
        }
        default:
            return false;
    }
}

}  // namespace zeq
}  // namespace quorvex
