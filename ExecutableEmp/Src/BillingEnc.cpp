#include "BillingEnc.h"

#include <openssl/bio.h>
#include <openssl/buffer.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <time.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "BillingLog.h"
#include "BillingSettings.h"
#include "CNTPTime.h"
#include "CQoxBilling.h"

namespace qox {

namespace {

constexpr size_t kSessionKey = 32;
constexpr size_t kSerial = 8;

// The process-wide anchor of the trusted time: what the trusted-time source
// said and the boot-time clock at that moment, written once inside the
// once-call and read only after it (which orders the two).
std::once_flag g_timeAnchor;
bool g_trusted = false;
double g_trustedSeconds = 0;
double g_trustedAt = 0;

// The clock that no step of the wall clock moves and that goes on while
// the machine is suspended (the monotonic clock stops then).
double BootSeconds() {
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
struct CertFree {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct KeyContextFree {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
struct CipherFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

}  // namespace

BillingEnc::BillingEnc() {
    const BillingSettings settings = BillingSettings::load();
    m_strAppKey = settings.sandboxTokenKey;
    m_strAppSecret = settings.sandboxTokenSecret;
}

long BillingEnc::GetTimeStampFromDevice() {
    std::unique_ptr<CQoxBilling> time(new (std::nothrow) CQoxBilling());
    if (!time) return 0;
    BILLING_LOG("Open EmpTaskTime");
    time->Open("Time", "0.000", "Time");
    const std::string answer = time->Execute("GetEpochTime", "", "", "", "");
    BILLING_LOG("Open EmpTaskTime [%s]", answer.c_str());
    const long seconds =
        !answer.empty() && answer[0] == 'I' ? std::strtol(answer.c_str() + 1, nullptr, 10) : 0;
    time->Close();
    return seconds;
}

long BillingEnc::GetTimestamp() {
    bool anchored = false;
    long result = 0;
    std::call_once(g_timeAnchor, [&] {
        anchored = true;
        timeval trusted{};
        if (CNTPTime().GetTrustTime(&trusted) == 0) {
            g_trustedAt = BootSeconds();
            g_trustedSeconds = static_cast<double>(trusted.tv_sec) + trusted.tv_usec / 1e6;
            g_trusted = true;
            result = trusted.tv_sec;
        } else {
            result = GetTimeStampFromDevice();
        }
        BILLING_LOG("GetTrustTime : epochSec %ld\n", result);
    });
    if (!anchored && g_trusted) {
        // Carried on by the boot-time clock: a step of the device's wall
        // clock after the source answered does not move trusted time, a
        // standby does.
        const double elapsed = BootSeconds() - g_trustedAt;
        result = static_cast<long>(std::floor(g_trustedSeconds + elapsed));
        BILLING_LOG("trusted time + %.3f s : epochSec %ld\n", elapsed, result);
    } else if (!anchored) {
        result = GetTimeStampFromDevice();
        BILLING_LOG("EpochTime : epochSec %ld\n", result);
    }
    BILLING_LOG("epochSec Open EmpTaskTime [%ld]", result);
    return result;
}

void BillingEnc::ReverseEndian(unsigned char* buffer, unsigned length) {
    if (!buffer) return;
    for (unsigned i = 0; i < length / 2; ++i) std::swap(buffer[i], buffer[length - 1 - i]);
}

void BillingEnc::CharToWchar(unsigned short* out, const char* text) {
    if (!out || !text) return;
    for (size_t i = 0; text[i]; ++i) out[i] = static_cast<unsigned short>(static_cast<signed char>(text[i]));
}

EVP_PKEY* BillingEnc::ReadPublicKey(unsigned char* serial, const char* certPath) {
    if (!serial || !certPath) return nullptr;
    std::unique_ptr<FILE, FileCloser> file(std::fopen(certPath, "re"));
    std::unique_ptr<X509, CertFree> certificate(file ? PEM_read_X509(file.get(), nullptr, nullptr, nullptr)
                                                     : nullptr);
    if (!certificate) {
        BILLING_ERR("no certificate in %s", certPath);
        return nullptr;
    }
    BILLING_LOG("x509 from the certificate [%s]", certPath);
    EVP_PKEY* key = X509_get_pubkey(certificate.get());
    const ASN1_INTEGER* number = X509_get0_serialNumber(certificate.get());
    if (number && ASN1_STRING_length(number) > 0) {
        const int length = ASN1_STRING_length(number);
        const unsigned char* bytes = ASN1_STRING_get0_data(number);
        if (length >= int(kSerial)) {
            std::memcpy(serial, bytes, kSerial);
        } else {
            std::memset(serial, 0, kSerial);
            std::memcpy(serial + kSerial - size_t(length), bytes, size_t(length));
        }
        BILLING_LOG("serial Number--------------------------");
    } else {
        BILLING_LOG("Can't get the serial number from the certificate.");
    }
    return key;
}

int BillingEnc::EncryptMessage(const unsigned char* key, unsigned char* message, unsigned short length,
                               unsigned char* out) {
    if (!key) {
        BILLING_ERR("cSessionKey is NULL");
        return 0;
    }
    if (!message || length == 0) {
        BILLING_ERR("pMessage is NULL");
        return 0;
    }
    if (!out) {
        BILLING_ERR("cEncMessage is NULL");
        return 0;
    }
    std::unique_ptr<EVP_CIPHER_CTX, CipherFree> context(EVP_CIPHER_CTX_new());
    const unsigned char iv[16] = {};
    BILLING_LOG("EVP_CipherInit_ex starts");
    if (!context || EVP_CipherInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, key, iv, 1) != 1) return 0;
    BILLING_LOG("EVP_CipherInit_ex ends");
    int updated = 0;
    int finished = 0;
    if (EVP_CipherUpdate(context.get(), out, &updated, message, length) != 1) return 0;
    BILLING_LOG("EVP_CipherUpdate actSize : %d", updated);
    if (EVP_CipherFinal_ex(context.get(), out + updated, &finished) != 1) return 0;
    BILLING_LOG("EVP_CipherFinal_ex finSize : %d\n", finished);
    return updated + finished;
}

char* BillingEnc::EncodeBase64(unsigned short* outLength, const unsigned char* data, unsigned short length) {
    BILLING_LOG("EncodeBase64 starts");
    if (!data || length == 0) return nullptr;
    BIO* base64 = BIO_new(BIO_f_base64());
    BIO* sink = BIO_new(BIO_s_mem());
    if (!base64 || !sink) {
        BIO_free(base64);
        BIO_free(sink);
        return nullptr;
    }
    BIO_set_flags(base64, BIO_FLAGS_BASE64_NO_NL);
    BIO* chain = BIO_push(base64, sink);
    char* text = nullptr;
    BUF_MEM* written = nullptr;
    if (BIO_write(chain, data, length) == length && BIO_flush(chain) == 1 &&
        BIO_get_mem_ptr(sink, &written) == 1 && written->length <= 0xFFFF) {
        text = new (std::nothrow) char[written->length + 1];
        if (text) {
            std::memcpy(text, written->data, written->length);
            text[written->length] = 0;
            if (outLength) *outLength = static_cast<unsigned short>(written->length);
        }
    }
    BIO_free_all(chain);
    BILLING_LOG("EncodeBase64 ends");
    return text;
}

char* BillingEnc::DoEncryptPwd(const char* password, const char* duid, const char* certPath) {
    const long timestamp = GetTimestamp();
    BILLING_LOG("DoEncryptPwd starts : timestamp [%ld]", timestamp);
    if (!duid) {
        BILLING_ERR("DUID is NULL");
        return nullptr;
    }
    if (!password) {
        BILLING_ERR("PWD is NULL");
        return nullptr;
    }
    const size_t duidLength = std::strlen(duid);
    const size_t passwordLength = std::strlen(password);
    if (duidLength > MAX_FIELD || passwordLength > MAX_FIELD) {
        BILLING_ERR("DUID or PWD longer than %zu bytes", MAX_FIELD);
        return nullptr;
    }
    if (!certPath) {
        BILLING_LOG("cPkey doen't exist");
        certPath = CERT;
    }
    unsigned char sessionKey[kSessionKey];
    if (RAND_bytes(sessionKey, sizeof sessionKey) != 1) {
        BILLING_ERR("Can't generate the session key");
        return nullptr;
    }
    unsigned char serial[kSerial] = {};
    std::unique_ptr<EVP_PKEY, KeyFree> key(ReadPublicKey(serial, certPath));
    if (!key) {
        BILLING_ERR("Can't the serial number and the public key from the certificate.");
        return nullptr;
    }
    // The RSA output, sized from the key.
    std::vector<unsigned char> encryptedKey(size_t(EVP_PKEY_get_size(key.get())));
    size_t keyLength = encryptedKey.size();
    std::unique_ptr<EVP_PKEY_CTX, KeyContextFree> context(EVP_PKEY_CTX_new(key.get(), nullptr));
    const bool encrypted =
        context && EVP_PKEY_encrypt_init(context.get()) == 1 &&
        EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) == 1 &&
        EVP_PKEY_encrypt(context.get(), encryptedKey.data(), &keyLength, sessionKey, sizeof sessionKey) == 1;
    BILLING_LOG("EVP_PKEY_encrypt : %d", encrypted ? int(keyLength) : -1);
    if (!encrypted || keyLength == 0) {
        OPENSSL_cleanse(sessionKey, sizeof sessionKey);
        BILLING_ERR("EVP_PKEY_encrypt failed");
        return nullptr;
    }
    ReverseEndian(encryptedKey.data(), unsigned(keyLength));

    // Time (32 bits, little-endian), device id, password as 16-bit units.
    std::vector<unsigned char> message;
    message.reserve(6 + duidLength + 2 * passwordLength);
    for (int shift = 0; shift < 32; shift += 8)
        message.push_back(static_cast<unsigned char>(timestamp >> shift));
    message.push_back(static_cast<unsigned char>(duidLength));
    message.insert(message.end(), duid, duid + duidLength);
    message.push_back(static_cast<unsigned char>(passwordLength));
    std::vector<unsigned short> units(passwordLength);
    CharToWchar(units.data(), password);
    for (unsigned short unit : units) {
        message.push_back(static_cast<unsigned char>(unit));
        message.push_back(static_cast<unsigned char>(unit >> 8));
    }
    std::vector<unsigned char> encryptedMessage(message.size() + 16);
    const int messageLength = EncryptMessage(
        sessionKey, message.data(), static_cast<unsigned short>(message.size()), encryptedMessage.data());
    OPENSSL_cleanse(sessionKey, sizeof sessionKey);
    OPENSSL_cleanse(message.data(), message.size());
    OPENSSL_cleanse(units.data(), units.size() * sizeof(unsigned short));
    if (messageLength <= 0) return nullptr;

    const size_t total = keyLength + size_t(messageLength);
    BILLING_LOG("lenEnvelope = %zu lenEncKey = %zu, lenEncMessage = %d", 12 + total, keyLength,
                messageLength);
    std::vector<unsigned char> envelope;
    envelope.reserve(12 + total);
    envelope.push_back(0x00);
    envelope.push_back(0x05);
    envelope.insert(envelope.end(), serial, serial + kSerial);
    envelope.push_back(static_cast<unsigned char>(total >> 8));
    envelope.push_back(static_cast<unsigned char>(total));
    envelope.insert(envelope.end(), encryptedKey.begin(), encryptedKey.begin() + long(keyLength));
    envelope.insert(envelope.end(), encryptedMessage.begin(), encryptedMessage.begin() + messageLength);
    BILLING_LOG("totalLength is %zu, count is %zu", total, envelope.size());
    unsigned short textLength = 0;
    char* text = EncodeBase64(&textLength, envelope.data(), static_cast<unsigned short>(envelope.size()));
    BILLING_LOG("Base64Encode length [%d]", int(textLength));
    BILLING_LOG("[doEncryptPwd ends ");
    return text;
}

std::string BillingEnc::EncryptSecKey_Token(std::string first, std::string second) {
    BILLING_LOG("BillingEnc::%s start", __FUNCTION__);
    if (m_strAppSecret.size() != kSessionKey) {
        BILLING_ERR("the token secret is not %zu characters", kSessionKey);
        return std::string();
    }
    std::string text = std::to_string(GetTimestamp()) + "&" + first + "&" + second;
    // The text itself is a secret: only its size goes to the log.
    BILLING_LOG("Composit Secdata: %zu bytes", text.size());
    if (text.size() > 0xFFF0) return std::string();
    std::vector<unsigned char> key(m_strAppSecret.begin(), m_strAppSecret.end());
    std::vector<unsigned char> out(text.size() + 16);
    const int length = EncryptMessage(key.data(), reinterpret_cast<unsigned char*>(&text[0]),
                                      static_cast<unsigned short>(text.size()), out.data());
    OPENSSL_cleanse(key.data(), key.size());
    OPENSSL_cleanse(&text[0], text.size());
    std::string result;
    char* encoded =
        length > 0 ? EncodeBase64(nullptr, out.data(), static_cast<unsigned short>(length)) : nullptr;
    if (encoded) result = encoded;
    delete[] encoded;
    BILLING_LOG("BillingEnc::%s End", __FUNCTION__);
    return result;
}

}  // namespace qox
