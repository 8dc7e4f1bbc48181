#include "CryptoSigner.h"

#include <openssl/crypto.h>

#include "Base64.h"
#include "PKSignatureProcessor.h"
#include "PrivKey.h"

namespace quorvex {
namespace crypto {

namespace {

bool isHeaderText(const std::string& text) {
    return text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

std::vector<unsigned char> byteCopyOf(const std::string& text) {
    return std::vector<unsigned char>(text.begin(), text.end());
}

}  // namespace

bool CryptoSigner::writeHeaderLines(net::IHttpStream::Request& request) const {
    for (const auto& header : headers_)
        if (!isHeaderText(header.first) || !isHeaderText(header.second)) return false;
    for (const auto& header : headers_) request.headers.push_back(header.first + ": " + header.second);
    return true;
}

CryptoSignerHmac::CryptoSignerHmac(const HeaderList& headers, const std::vector<unsigned char>& key)
    : CryptoSigner(headers), hmac_(key) {}

std::vector<unsigned char> CryptoSignerHmac::macOf(const std::string& data) {
    return hmac_.computeBase64(reinterpret_cast<const unsigned char*>(data.data()), data.size());
}

int CryptoSignerHmac::signRequest(const std::string& body, net::IHttpStream::Request& request) {
    if (!writeHeaderLines(request)) return 3;
    const std::vector<unsigned char> mac = macOf(body);
    request.headers.push_back("X-HMAC: " + std::string(mac.begin(), mac.end()));
    return 0;
}

int CryptoSignerHmac::verifyResponse(const std::string& body, net::IHttpStream& stream) {
    const std::vector<std::string> values = stream.getResponseHeader("X-HMAC");
    if (values.empty()) return 1;
    const std::vector<unsigned char> expected = macOf(body);
    const std::string& received = values.front();
    if (received.size() != expected.size() ||
        CRYPTO_memcmp(received.data(), expected.data(), expected.size()) != 0)
        return 2;
    return 0;
}

int CryptoSignerHmac::sign(std::string& output, const std::string& data) {
    const std::vector<unsigned char> mac = macOf(data);
    output.assign(mac.begin(), mac.end());
    return 0;
}

CryptoSignerPK::~CryptoSignerPK() {
    OPENSSL_cleanse(&privateKeyPem_[0], privateKeyPem_.size());
}

int CryptoSignerPK::signRequest(const std::string& body, net::IHttpStream::Request& request) {
    if (!writeHeaderLines(request)) return 3;
    const std::shared_ptr<const oxta::PrivKey> key = oxta::PrivKey::loadFromPEMStr(privateKeyPem_);
    if (!key) return 3;
    const std::unique_ptr<oxta::PKSignature> signature =
        oxta::PKSignatureProcessor::signData(key, byteCopyOf(body));
    const std::vector<unsigned char> text = signature ? signature->toBase64() : std::vector<unsigned char>();
    if (text.empty()) return 3;
    request.headers.push_back("X-PKSignature: " + std::string(text.begin(), text.end()));
    return 0;
}

int CryptoSignerECCLink::signRequest(const std::string&, net::IHttpStream::Request& request) {
    if (!writeHeaderLines(request)) return 3;
    request.headers.push_back("X-ECCLinkSignature: dummy-signature");
    request.headers.push_back("X-ECCLinkCertificate: dummy-certificate");
    return 0;
}

}  // namespace crypto
}  // namespace quorvex
