#ifndef PAYDOCK_BILLINGENC_H
#define PAYDOCK_BILLINGENC_H

#include <openssl/evp.h>

#include <string>

namespace qox {

// What protects the module's messages to the gateway, and the time stamped
// into them:
// - trusted time: anchored once per process to the trusted-time source
//   (CNTPTime), then carried forward by the boot-time clock, which no step
//   of the wall clock moves and a standby does not stop; the device clock
//   ("Time" plug-in) alone when the source failed;
// - the password envelope sent as "EncryptedPW": the password, device id
//   and time under a random AES-256 session key (CBC, zero IV), the key
//   under the RSA key of the provider's certificate (PKCS#1 v1.5, bytes
//   reversed), Base64;
// - the token request's "SecData": time, country code and device id under
//   AES-256-CBC with the token pair's secret as key and a zero IV. The same
//   texts give the same cipher text and nothing proves them unchanged (a
//   known limit the gateway's format sets).
class BillingEnc {
public:
    // Certificate files of the provider's encryption key.
    static constexpr const char* CERT = "/mtd_down/doro/paydock/billing.crt";
    static constexpr const char* CERT2 = "/mtd_down/doro/paydock/billing2.crt";
    // Device ids and passwords longer than this do not fit the envelope.
    static constexpr size_t MAX_FIELD = 255;

    // The sandbox token pair of the settings (empty texts without one).
    BillingEnc();

    // Trusted seconds since 1970. The first call in the process asks the
    // trusted-time source, which may take seconds; callers on other threads
    // meanwhile wait for it; later calls add the boot-time clock's time since. When
    // the source fails, the device clock alone counts for the rest of the
    // process. Any thread.
    static long GetTimestamp();
    // The "Time" plug-in's clock, or 0 when it cannot be read.
    static long GetTimeStampFromDevice();

    // The envelope's Base64 text in a new array (delete[]), or null with an
    // error line: a missing input, one longer than MAX_FIELD, a certificate
    // file (default CERT) that cannot be read or holds no RSA key.
    char* DoEncryptPwd(const char* password, const char* duid, const char* certPath);
    // SecData for two texts ("<time>&first&second"); empty, with an error
    // line, unless the secret is 32 characters.
    std::string EncryptSecKey_Token(std::string first, std::string second);

    // The certificate's public key (the caller frees it) and the first 8
    // bytes of its serial number into serial (a shorter one right-aligned,
    // so it keeps its value); null when the file gives no certificate.
    EVP_PKEY* ReadPublicKey(unsigned char* serial, const char* certPath);
    // AES-256-CBC of length bytes with a zero IV into out, which holds
    // length + 16 bytes; the cipher text's length, 0 on a missing argument.
    int EncryptMessage(const unsigned char* key, unsigned char* message, unsigned short length,
                       unsigned char* out);
    // Base64 without line breaks in a new array (delete[]), its length in
    // outLength; null for no data.
    char* EncodeBase64(unsigned short* outLength, const unsigned char* data, unsigned short length);
    static void ReverseEndian(unsigned char* buffer, unsigned length);
    // One 16-bit unit per byte of text, sign-extended; out holds
    // strlen(text) units.
    static void CharToWchar(unsigned short* out, const char* text);

    std::string m_strAppKey;
    std::string m_strAppSecret;
};

}  // namespace qox

#endif
