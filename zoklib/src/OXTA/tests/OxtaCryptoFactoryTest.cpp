// The crypto factory over the real stores and the Linux device system, its
// identity switched by provisioning files; certificates and keys are made
// by the openssl command line, key agreements checked against python.
#include "OxtaCryptoFactory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <sstream>
#include <thread>

#include "Base64.h"
#include "Cipher.h"
#include "CipherWrapper.h"
#include "CryptoSigner.h"
#include "EncryptionType.h"
#include "HMAC.h"
#include "LinuxDeviceLib.h"
#include "LinuxSystem.h"
#include "LogRecorder.h"
#include "ProcessRunner.h"
#include "SecureStore.h"
#include "StoreOwnerStandIn.h"
#include "TempDir.h"
#include "TestCredentials.h"

namespace quorvex {
namespace oxta {
namespace {

using testing::fromHex;
using testing::hex;

const std::vector<unsigned char> kKpe = fromHex("00112233445566778899aabbccddeeff");
const std::vector<unsigned char> kKph =
    fromHex("a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf");
const std::vector<unsigned char> kStoredKce = fromHex("0f0e0d0c0b0a09080706050403020100");
const std::vector<unsigned char> kStoredKch =
    fromHex("1f1e1d1c1b1a191817161514131211100f0e0d0c0b0a09080706050403020100");
const char kAccount[] = "1";
const char kTicket[] = "ticket-of-account-1";

std::string base64(const std::vector<unsigned char>& bytes) {
    return base::Base64::encode(std::string(bytes.begin(), bytes.end()));
}

// The device certificate and key, as the factory's identity test asks:
// "openssl req -x509 -newkey rsa:2048 -nodes", made once.
struct DeviceCertificate {
    std::string certificatePem;
    std::string keyPem;
};

const DeviceCertificate& deviceCertificate() {
    static const DeviceCertificate made = [] {
        test::TempDir dir;
        const test::CommandResult result = test::runCommand(
            {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", dir.path() + "/key.pem",
             "-out", dir.path() + "/cert.pem", "-subj", "/CN=ESN-X509-0001", "-days", "2"});
        EXPECT_EQ(result.exitCode, 0);
        return DeviceCertificate{dir.read("cert.pem"), dir.read("key.pem")};
    }();
    return made;
}

// A device that has an NP ticket, valid or not.
class NPTicketSystem : public platform::LinuxSystem {
public:
    class Ticket : public device::NPTicket {
    public:
        explicit Ticket(bool valid) : valid(valid) {}
        bool isValid() const override { return valid; }
        bool isExpired() const override { return false; }
        std::vector<unsigned char> getTicket() const override { return {'n', 'p', 0, 0xff}; }
        std::string getPrivateKey() const override { return testing::rsaKey(1024).privatePem; }
        int32_t getRenewalData() const override { return 0; }
        void save(config::SecureStore&, const std::string&) override {}
        void load(config::SecureStore&, const std::string&) override {}
        bool valid;
    };

    NPTicketSystem(const std::string& dir, const std::string& provisioning, bool valid)
        : LinuxSystem(dir, provisioning), m_valid(valid) {}
    std::shared_ptr<device::NPTicket> getNPTicket() override { return std::make_shared<Ticket>(m_valid); }

private:
    bool m_valid;
};

// One device of a given identity type over fresh stores.
class Device {
public:
    explicit Device(int type, bool npTicket = false, bool validTicket = true) {
        std::string text = "esn=ESN-" + std::to_string(type) +
                           "\nmodel=QV-TV-1\nauthenticationType=" + std::to_string(type) +
                           "\nkpe=" + base64(kKpe) + "\nkph=" + base64(kKph) + "\n";
        if (type == 2) {
            text += "x509Certificate=" + dir.write("device.pem", deviceCertificate().certificatePem) + "\n";
            text += "x509PrivateKey=" + dir.writePrivate("device.key", deviceCertificate().keyPem) + "\n";
        }
        const std::string provisioning = dir.writePrivate("provisioning", text);
        if (npTicket)
            system = std::make_shared<NPTicketSystem>(dir.path() + "/system", provisioning, validTicket);
        else
            system = std::make_shared<platform::LinuxSystem>(dir.path() + "/system", provisioning);
        EXPECT_EQ(system->provisioningError(), "");
        owner.setSystem(system);
        data = owner.start();
        deviceLib = test::makeLinuxDeviceLib(*system, system);
        factory = test::freshCryptoFactory(*deviceLib, owner);
    }

    config::SecureStore& store() { return *data->getSecureStore(); }
    void giveTicketAndKeys() {
        ASSERT_TRUE(store().set(kAccount, "Kce", base64(kStoredKce)).ok());
        ASSERT_TRUE(store().set(kAccount, "Kch", base64(kStoredKch)).ok());
        ASSERT_TRUE(data->storeCTicket(kAccount, {kTicket, kTicket + sizeof(kTicket) - 1}, 0).ok());
    }

    test::TempDir dir;
    std::shared_ptr<platform::LinuxSystem> system;
    test::StoreOwnerStandIn owner;
    std::shared_ptr<config::SystemData> data;
    std::shared_ptr<OxtaCryptoFactory> factory;
    std::shared_ptr<device::DeviceLibNative> deviceLib;
};

// The client keys that a peer derives from an agreement with the device:
// SHA-384 of the secret without leading zeros, computed by python.
struct PeerKeys {
    std::vector<unsigned char> publicValue;
    std::vector<unsigned char> kce;
    std::vector<unsigned char> kch;
};

const char kPeerScript[] = R"PY(
import hashlib, secrets, sys
from cryptography.hazmat.primitives.serialization import load_pem_parameters
numbers = load_pem_parameters(sys.stdin.buffer.read()).parameter_numbers()
p, g = numbers.p, numbers.g
device = int(sys.argv[1], 16)
private = secrets.randbelow(p - 3) + 2
shared = pow(device, private, p)
digest = hashlib.sha384(shared.to_bytes((shared.bit_length() + 7) // 8, "big")).digest()
public = pow(g, private, p)
print(public.to_bytes((public.bit_length() + 7) // 8, "big").hex(), digest[:16].hex(), digest[16:48].hex())
)PY";

PeerKeys agreeWithPython(const crypto::IDiffieHellman& device) {
    const test::CommandResult result =
        test::runPython(kPeerScript, crypto::DiffieHellman::builtInGroup(), {hex(device.getPublicKey())});
    EXPECT_EQ(result.exitCode, 0);
    std::istringstream words(result.output);
    std::string publicValue, kce, kch;
    words >> publicValue >> kce >> kch;
    return PeerKeys{fromHex(publicValue), fromHex(kce), fromHex(kch)};
}

std::vector<std::string> headerLines(crypto::ICryptoSigner& signer, const std::string& body) {
    net::IHttpStream::Request request;
    EXPECT_EQ(signer.signRequest(body, request), 0);
    return request.headers;
}

std::string hmacLine(const std::vector<unsigned char>& key, const std::string& body) {
    HMAC hmac(key);
    const std::vector<unsigned char> mac =
        hmac.computeBase64(reinterpret_cast<const unsigned char*>(body.data()), body.size());
    return "X-HMAC: " + std::string(mac.begin(), mac.end());
}

// True when the cipher encrypts under the key: a CBC cipher of that key
// reads its envelope back.
bool encryptsWith(crypto::ICipherContext& cipher, const std::vector<unsigned char>& key) {
    const std::vector<unsigned char> payload = {'p', 'a', 'y', 'l', 'o', 'a', 'd'};
    const std::vector<unsigned char> envelope = CipherWrapper::full()->wrap(payload, cipher);
    SoftwareKeyCipher reference(CipherSpec::aes128Cbc(), key);
    return !envelope.empty() && CipherWrapper::unwrap(envelope.data(), envelope.size(), reference) == payload;
}

enum Signer { NoSigner, Hmac, PublicKey, EccLink };
enum Key { None, DeviceKeys, StoredKeys, TransientKeys };

struct Expected {
    std::string authenticationType;  // empty: no such header
    std::string schemeHeader;        // the scheme's own header, empty for none
    Signer signer;
    Key hmacKey;
    Key cipherKey;
};

Expected expectedFor(int type, bool ticket, bool transient) {
    if (ticket) return {"CTicket", "X-CTicket", Hmac, StoredKeys, StoredKeys};
    if (transient && type >= 2 && type <= 4) return {"PSK", "", Hmac, TransientKeys, TransientKeys};
    switch (type) {
        case 0:
            return {"PSK", "", Hmac, DeviceKeys, DeviceKeys};
        case 1:
            return {"QuorvexID", "X-QuorvexID", Hmac, DeviceKeys, DeviceKeys};
        case 2:
            return {"X509", "X-X509Certificate", PublicKey, None, None};
        case 3:
            return {"ECCLink", "", EccLink, None, None};
        case 5:
            return {"MGK", "", Hmac, DeviceKeys, DeviceKeys};
        default:  // 4 without an NP ticket, 6
            return {"", "", NoSigner, None, None};
    }
}

// Every identity type, with and without a client ticket, with and without
// transient keys: the headers in order, the signer's kind and key, the
// cipher's presence and key.
TEST(OxtaCryptoFactoryTest, IdentityTypeTable) {
    EncryptionType::initAllowed();
    for (int type = 0; type <= 6; ++type) {
        for (const bool ticket : {false, true}) {
            for (const bool transient : {false, true}) {
                SCOPED_TRACE("type " + std::to_string(type) + (ticket ? ", ticket" : "") +
                             (transient ? ", transient keys" : ""));
                Device device(type);
                if (ticket) device.giveTicketAndKeys();
                if (type == 1) {
                    device.data->setCurrentDeviceAccount(kAccount);
                    ASSERT_TRUE(device.data->setQuorvexId({"qid-77", "secure-qid"}).ok());
                }
                if (transient) {
                    const auto dh = device.factory->createDiffieHellman();
                    ASSERT_TRUE(device.factory->setTransientKeys("", dh, agreeWithPython(*dh).publicValue));
                }
                const std::vector<unsigned char> transientKce = OxtaCryptoFactory::transientKce_;
                const std::vector<unsigned char> transientKch = OxtaCryptoFactory::transientKch_;
                const Expected expected = expectedFor(type, ticket, transient);
                auto keyOf = [&](Key key, bool hmac) {
                    switch (key) {
                        case DeviceKeys:
                            return hmac ? kKph : kKpe;
                        case StoredKeys:
                            return hmac ? kStoredKch : kStoredKce;
                        case TransientKeys:
                            return hmac ? transientKch : transientKce;
                        default:
                            return std::vector<unsigned char>();
                    }
                };

                const auto contexts = device.factory->createCryptoContexts(2, kAccount);
                if (expected.cipherKey == None) {
                    EXPECT_FALSE(contexts.first);
                } else {
                    ASSERT_TRUE(contexts.first);
                    EXPECT_EQ(contexts.first->getCipherSpecId(), 2);
                    EXPECT_TRUE(encryptsWith(*contexts.first, keyOf(expected.cipherKey, false)));
                }

                crypto::ICryptoSigner* signer = contexts.second.get();
                switch (expected.signer) {
                    case NoSigner:
                        EXPECT_EQ(signer, nullptr);
                        continue;
                    case Hmac:
                        EXPECT_TRUE(dynamic_cast<crypto::CryptoSignerHmac*>(signer));
                        break;
                    case PublicKey:
                        EXPECT_TRUE(dynamic_cast<crypto::CryptoSignerPK*>(signer));
                        break;
                    case EccLink:
                        EXPECT_TRUE(dynamic_cast<crypto::CryptoSignerECCLink*>(signer));
                        break;
                }
                ASSERT_TRUE(signer);
                const std::vector<std::string> lines = headerLines(*signer, "<body/>");
                std::vector<std::string> names;
                for (const std::string& line : lines) names.push_back(line.substr(0, line.find(':')));
                std::vector<std::string> expectedNames = {"X-ESN", "X-DeviceModel"};
                if (!expected.authenticationType.empty()) expectedNames.push_back("X-AuthenticationType");
                if (!expected.schemeHeader.empty()) expectedNames.push_back(expected.schemeHeader);
                if (expected.signer == Hmac) expectedNames.push_back("X-HMAC");
                if (expected.signer == PublicKey) expectedNames.push_back("X-PKSignature");
                if (expected.signer == EccLink) {
                    expectedNames.push_back("X-ECCLinkSignature");
                    expectedNames.push_back("X-ECCLinkCertificate");
                }
                EXPECT_EQ(names, expectedNames);
                EXPECT_EQ(lines[0], "X-ESN: ESN-" + std::to_string(type));
                EXPECT_EQ(lines[1], "X-DeviceModel: QV-TV-1");
                EXPECT_EQ(lines[2], "X-AuthenticationType: " + expected.authenticationType);
                if (expected.schemeHeader == "X-CTicket") {
                    EXPECT_EQ(lines[3], "X-CTicket: " + std::string(kTicket));
                }
                if (expected.schemeHeader == "X-QuorvexID") {
                    EXPECT_EQ(lines[3], "X-QuorvexID: qid-77");
                }
                if (expected.schemeHeader == "X-X509Certificate") {
                    const test::CommandResult der = test::runCommand({"openssl", "x509", "-outform", "DER"},
                                                                     deviceCertificate().certificatePem);
                    EXPECT_EQ(lines[3], "X-X509Certificate: " + base::Base64::encode(der.output));
                }
                if (expected.signer == Hmac) {
                    EXPECT_EQ(lines.back(), hmacLine(keyOf(expected.hmacKey, true), "<body/>"));
                }
            }
        }
    }
}

TEST(OxtaCryptoFactoryTest, CipherSpecificationIdsAndAccountsWithoutStoredData) {
    EncryptionType::initAllowed();
    Device device(0);
    device.giveTicketAndKeys();
    const auto none = device.factory->createCryptoContexts(0, kAccount);
    ASSERT_TRUE(none.first);
    EXPECT_EQ(none.first->getCipherSpecId(), 0);
    EXPECT_TRUE(dynamic_cast<NullCipher*>(none.first.get()));
    const auto ecb = device.factory->createCryptoContexts(1, kAccount);
    ASSERT_TRUE(ecb.first);
    EXPECT_EQ(ecb.first->getCipherSpecId(), 1);
    const auto unknown = device.factory->createCryptoContexts(3, kAccount);
    EXPECT_FALSE(unknown.first);
    EXPECT_TRUE(unknown.second);

    // The unselected account "0" and the empty account read nothing, even
    // where the current account has a ticket.
    device.data->setCurrentDeviceAccount(kAccount);
    for (const char* account : {"", "0"}) {
        const auto contexts = device.factory->createCryptoContexts(2, account);
        ASSERT_TRUE(contexts.second);
        const std::vector<std::string> lines = headerLines(*contexts.second, "b");
        EXPECT_EQ(lines[2], "X-AuthenticationType: PSK") << account;
        EXPECT_EQ(lines.back(), hmacLine(kKph, "b"));
        ASSERT_TRUE(contexts.first);
        EXPECT_TRUE(encryptsWith(*contexts.first, kKpe));
    }
}

TEST(OxtaCryptoFactoryTest, ExchangedKeysWithoutATicket) {
    EncryptionType::initAllowed();
    // A type-2 device whose account holds stored keys but no ticket: PSK with
    // the stored keys; transient keys go before them; clearing them returns
    // to the stored keys.
    Device device(2);
    ASSERT_TRUE(device.store().set(kAccount, "Kce", base64(kStoredKce)).ok());
    ASSERT_TRUE(device.store().set(kAccount, "Kch", base64(kStoredKch)).ok());
    auto lines = [&] { return headerLines(*device.factory->createCryptoContexts(2, kAccount).second, "x"); };
    EXPECT_EQ(lines()[2], "X-AuthenticationType: PSK");
    EXPECT_EQ(lines().back(), hmacLine(kStoredKch, "x"));
    EXPECT_TRUE(encryptsWith(*device.factory->createCryptoContexts(2, kAccount).first, kStoredKce));

    const auto dh = device.factory->createDiffieHellman();
    ASSERT_TRUE(device.factory->setTransientKeys("", dh, agreeWithPython(*dh).publicValue));
    EXPECT_EQ(lines().back(), hmacLine(OxtaCryptoFactory::transientKch_, "x"));
    device.factory->clearTransientKeys();
    EXPECT_TRUE(OxtaCryptoFactory::transientKce_.empty());
    EXPECT_EQ(lines().back(), hmacLine(kStoredKch, "x"));

    // Without stored keys, back to the certificate.
    device.factory->clearAccountKeys(kAccount);
    EXPECT_EQ(device.store().get(kAccount, "Kce"), "");
    EXPECT_EQ(device.store().get(kAccount, "Kch"), "");
    EXPECT_EQ(lines()[2], "X-AuthenticationType: X509");
}

TEST(OxtaCryptoFactoryTest, NPTicketIdentity) {
    EncryptionType::initAllowed();
    Device valid(4, true, true);
    const auto contexts = valid.factory->createCryptoContexts(2, kAccount);
    EXPECT_FALSE(contexts.first);
    ASSERT_TRUE(dynamic_cast<crypto::CryptoSignerPK*>(contexts.second.get()));
    const std::vector<std::string> lines = headerLines(*contexts.second, "x");
    EXPECT_EQ(lines[2], "X-AuthenticationType: NPTicket");
    EXPECT_EQ(lines[3], "X-NPTicket: " + base::Base64::encode(std::string("np\0\xff", 4)));
    EXPECT_EQ(lines[4].compare(0, 15, "X-PKSignature: "), 0);

    Device invalid(4, true, false);
    const auto none = invalid.factory->createCryptoContexts(2, kAccount);
    EXPECT_FALSE(none.first);
    EXPECT_FALSE(none.second);
}

// Nothing is signed over an empty key, and a certificate that does not
// parse gives no signer: each is logged.
TEST(OxtaCryptoFactoryTest, NoSignerWithoutAKey) {
    EncryptionType::initAllowed();
    struct Case {
        const char* what;
        int type;
        std::function<void(Device&)> arrange;
        const char* logged;
    };
    const Case cases[] = {
        {"empty kph_", 0, [](Device&) { OxtaCryptoFactory::kph_.clear(); }, "no device HMAC key"},
        {"empty kph_, model group", 5, [](Device&) { OxtaCryptoFactory::kph_.clear(); },
         "no device HMAC key"},
        {"ticket without \"Kch\"", 0,
         [](Device& d) {
             d.giveTicketAndKeys();
             d.store().remove(kAccount, "Kch");
         },
         "no stored HMAC key \"Kch\" for account '1'"},
        {"certificate that does not parse", 2,
         [](Device&) { OxtaCryptoFactory::x509Certificate_ = "-----BEGIN CERTIFICATE-----\nAAAA\n"; },
         "the device certificate does not parse"},
        {"no certificate", 2, [](Device&) { OxtaCryptoFactory::x509Certificate_.clear(); },
         "the device certificate does not parse"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Device device(c.type);
        c.arrange(device);
        test::ScopedRecordingSink log;
        EXPECT_FALSE(device.factory->createCryptoContexts(2, kAccount).second);
        EXPECT_NE(log->joined(TRACE_CRYPTO).find(c.logged), std::string::npos) << log->lines();
    }
}

TEST(OxtaCryptoFactoryTest, StoredKeysAreWhatThePeerDerives) {
    EncryptionType::initAllowed();
    Device device(0);
    const auto dh = device.factory->createDiffieHellman();
    const PeerKeys peer = agreeWithPython(*dh);
    ASSERT_TRUE(device.factory->storeAccountKeys(kAccount, dh, peer.publicValue));
    EXPECT_EQ(device.store().get(kAccount, "Kce"), base64(peer.kce));
    EXPECT_EQ(device.store().get(kAccount, "Kch"), base64(peer.kch));
    // The transient keys are not touched.
    EXPECT_TRUE(OxtaCryptoFactory::transientKch_.empty());

    // After a restart the stored keys are read back.
    device.data = device.owner.start();
    ASSERT_TRUE(device.data->storeCTicket(kAccount, {'t'}, 0).ok());
    const auto contexts = device.factory->createCryptoContexts(2, kAccount);
    EXPECT_EQ(headerLines(*contexts.second, "x").back(), hmacLine(peer.kch, "x"));
    EXPECT_TRUE(encryptsWith(*contexts.first, peer.kce));
}

TEST(OxtaCryptoFactoryTest, KeyOperationsFailWithoutKeysOrStore) {
    EncryptionType::initAllowed();
    Device device(2);
    auto agreement = [&](std::vector<unsigned char>& peer) {
        const auto dh = device.factory->createDiffieHellman();
        peer = agreeWithPython(*dh).publicValue;
        return dh;
    };
    std::vector<unsigned char> peer;

    // Peer values that give no secret change nothing.
    const auto dh = device.factory->createDiffieHellman();
    for (const std::vector<unsigned char>& bad : {std::vector<unsigned char>{}, std::vector<unsigned char>{1},
                                                  std::vector<unsigned char>(129, 0xff)}) {
        EXPECT_FALSE(device.factory->setTransientKeys("", dh, bad));
        EXPECT_FALSE(device.factory->storeAccountKeys(kAccount, dh, bad));
    }
    EXPECT_TRUE(OxtaCryptoFactory::transientKce_.empty());
    EXPECT_EQ(device.store().get(kAccount, "Kce"), "");

    // Nor after a good agreement: a refused one derives nothing, rather than
    // the keys of the last.
    const auto agreed = agreement(peer);
    ASSERT_TRUE(device.factory->setTransientKeys("", agreed, peer));
    const std::vector<unsigned char> kce = OxtaCryptoFactory::transientKce_;
    EXPECT_FALSE(device.factory->setTransientKeys("", agreed, {1}));
    EXPECT_FALSE(device.factory->storeAccountKeys(kAccount, agreed, {1}));
    EXPECT_EQ(OxtaCryptoFactory::transientKce_, kce);
    EXPECT_EQ(device.store().get(kAccount, "Kce"), "");
    device.factory->clearTransientKeys();

    // An account key the stores refuse.
    for (const char* account : {"", "0", "s", "a|b", "../x"}) {
        EXPECT_FALSE(device.factory->storeAccountKeys(account, agreement(peer), peer)) << account;
        EXPECT_EQ(device.store().get("s", "Kce"), "");
    }

    // The device cannot write its store: a folder where the sealed map goes.
    unlink(device.system->sealedMapPath().c_str());
    ASSERT_EQ(mkdir(device.system->sealedMapPath().c_str(), 0700), 0);
    test::ScopedRecordingSink log;
    EXPECT_FALSE(device.factory->storeAccountKeys(kAccount, agreement(peer), peer));
    EXPECT_NE(log->joined(TRACE_CRYPTO).find("storing the exchanged keys of account '1' failed"),
              std::string::npos);
    ASSERT_EQ(rmdir(device.system->sealedMapPath().c_str()), 0);
    EXPECT_TRUE(device.factory->storeAccountKeys(kAccount, agreement(peer), peer));
}

// Contexts built on several threads while others set and clear transient
// keys: every context gets either the device's or the exchanged keys.
TEST(OxtaCryptoFactoryTest, ContextsFromSeveralThreads) {
    EncryptionType::initAllowed();
    Device device(3);
    std::vector<std::shared_ptr<crypto::IDiffieHellman>> agreements;
    std::vector<std::vector<unsigned char>> peers;
    for (int i = 0; i < 2; ++i) {
        agreements.push_back(device.factory->createDiffieHellman());
        peers.push_back(agreeWithPython(*agreements.back()).publicValue);
    }
    std::atomic<int> withCipher{0}, eccLink{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                if (t == 0 && i % 10 == 0)
                    device.factory->setTransientKeys("", agreements[i / 10 % 2], peers[i / 10 % 2]);
                if (t == 0 && i % 10 == 5) device.factory->clearTransientKeys();
                const auto contexts = device.factory->createCryptoContexts(2, kAccount);
                ASSERT_TRUE(contexts.second);
                if (contexts.first) {
                    ++withCipher;
                    EXPECT_TRUE(dynamic_cast<crypto::CryptoSignerHmac*>(contexts.second.get()));
                } else {
                    ++eccLink;
                    EXPECT_TRUE(dynamic_cast<crypto::CryptoSignerECCLink*>(contexts.second.get()));
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(withCipher + eccLink, 160);
}

}  // namespace
}  // namespace oxta
}  // namespace quorvex
