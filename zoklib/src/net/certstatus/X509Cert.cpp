#include "X509Cert.h"

#include <openssl/bn.h>
#include <openssl/pem.h>

namespace {

std::string nameText(X509_NAME* name) {
    if (!name) return std::string();
    char* text = X509_NAME_oneline(name, nullptr, 0);
    if (!text) return std::string();
    std::string copy(text);
    OPENSSL_free(text);
    return copy;
}

}  // namespace

X509_NAME* X509Cert::subjectName() const {
    return m_certificate ? X509_get_subject_name(m_certificate) : nullptr;
}

X509_NAME* X509Cert::issuerName() const {
    return m_certificate ? X509_get_issuer_name(m_certificate) : nullptr;
}

ASN1_INTEGER* X509Cert::serialNumber() const {
    return m_certificate ? X509_get_serialNumber(m_certificate) : nullptr;
}

std::string X509Cert::commonName() const {
    X509_NAME* subject = subjectName();
    if (!subject) return std::string();
    const int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    if (index < 0) return std::string();
    const ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
    if (!data) return std::string();
    return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(data)), ASN1_STRING_length(data));
}

std::string X509Cert::subjectText() const {
    return nameText(subjectName());
}

std::string X509Cert::issuerText() const {
    return nameText(issuerName());
}

std::string X509Cert::serialText() const {
    const ASN1_INTEGER* serial = serialNumber();
    if (!serial) return std::string();
    BIGNUM* number = ASN1_INTEGER_to_BN(serial, nullptr);
    if (!number) return std::string();
    std::string text;
    char* hex = BN_bn2hex(number);
    if (hex) {
        text = hex;
        OPENSSL_free(hex);
    }
    BN_free(number);
    return text;
}

std::string X509Cert::notBeforeText() const {
    std::string text;
    if (m_certificate) certTimeText(X509_get0_notBefore(m_certificate), text);
    return text;
}

std::string X509Cert::notAfterText() const {
    std::string text;
    if (m_certificate) certTimeText(X509_get0_notAfter(m_certificate), text);
    return text;
}

CertEntry X509Cert::toCertEntry() const {
    if (!m_certificate) return CertEntry(nullptr, nullptr);
    return CertEntry(m_certificate, X509_get0_notAfter(m_certificate));
}

bool X509Cert::verifiesCrl(X509_CRL* crl) const {
    if (!m_certificate || !crl) return false;
    EVP_PKEY* key = X509_get_pubkey(m_certificate);
    if (!key) return false;
    const bool verified = X509_CRL_verify(crl, key) == 1;
    EVP_PKEY_free(key);
    return verified;
}

void certTimeText(const ASN1_TIME* time, std::string& text) {
    text.clear();
    if (time && ASN1_TIME_check(time) == 1) {
        BIO* bio = BIO_new(BIO_s_mem());
        if (bio) {
            if (ASN1_TIME_print(bio, time) == 1) {
                char* data = nullptr;
                const long length = BIO_get_mem_data(bio, &data);
                if (data && length > 0) text.assign(data, static_cast<size_t>(length));
            }
            BIO_free(bio);
            if (!text.empty()) return;
        }
    }
    ASN1_UTCTIME* fallback = ASN1_UTCTIME_set(nullptr, static_cast<time_t>(certStatusNow()) - 1);
    if (!fallback) return;
    text.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(fallback)), ASN1_STRING_length(fallback));
    ASN1_UTCTIME_free(fallback);
}

CertStatusFields certFields(const std::string& commonName, const X509Cert& cert) {
    CertStatusFields fields;
    fields.emplace("commonname", commonName);
    fields.emplace("certsernum", cert.serialText());
    fields.emplace("certsubjectname", cert.subjectText());
    fields.emplace("certissuername", cert.issuerText());
    return fields;
}

CertStatusFields responderFields(const CertStatusFields& fields, const X509Cert& responder) {
    const auto name = fields.find("commonname");
    return certFields(name == fields.end() ? std::string() : name->second, responder);
}

CertStatusFields untrustedChainFields(X509_STORE_CTX* storeContext) {
    CertStatusFields fields;
    fields.emplace("nwerr", "untrustedcert");
    if (!storeContext) return fields;
    STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(storeContext);
    if (!chain || sk_X509_num(chain) < 1 || !sk_X509_value(chain, 0)) return fields;
    const X509Cert first(sk_X509_value(chain, 0));
    fields.emplace("certsubjectname", first.subjectText());
    fields.emplace("certissuername", first.issuerText());
    fields.emplace("certsernum", first.serialText());
    fields.emplace("notbefore", first.notBeforeText());
    fields.emplace("notafter", first.notAfterText());
    fields.emplace("errreason", std::to_string(X509_STORE_CTX_get_error(storeContext)));
    return fields;
}

void addRevocationPoints(CertStatusFields& fields, const std::vector<std::string>& urls, int kind) {
    if (kind != CRL_POINTS && kind != OCSP_POINTS) return;
    std::string value;
    for (const std::string& url : urls) value += url + " ";
    fields.emplace(kind == CRL_POINTS ? "crlpoint" : "ocsppoint", value);
}
