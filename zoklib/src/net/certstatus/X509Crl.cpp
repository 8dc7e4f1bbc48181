#include "X509Crl.h"

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <climits>

#include "RevocationFetch.h"

using quorvex::ZVErr;
using quorvex::ZVErr_OK;
using quorvex::ZVErr_SSLCrlOcsp;
using quorvex::ZVErr_SSLFailure;

X509Crl::X509Crl(const std::string& url, int timeoutSeconds, const quorvex::net::MicroTime& deadline)
    : m_url(url), m_timeoutSeconds(timeoutSeconds), m_deadline(deadline) {}

X509Crl::~X509Crl() {
    if (m_crl) X509_CRL_free(m_crl);
}

ZVErr X509Crl::fetch() {
    std::string body;
    if (!getCrlOverHttp(m_url, body, m_timeoutSeconds, m_deadline).ok()) return ZVErr_SSLCrlOcsp;
    return decode(body);
}

ZVErr X509Crl::decode(const std::string& body) {
    if (m_crl) {
        X509_CRL_free(m_crl);
        m_crl = nullptr;
    }
    if (body.empty() || body.size() > INT_MAX) return ZVErr_SSLCrlOcsp;
    if (body.find("-----BEGIN X509 CRL-----") != std::string::npos &&
        body.find("-----END X509 CRL-----") != std::string::npos) {
        BIO* bio = BIO_new_mem_buf(body.data(), static_cast<int>(body.size()));
        if (!bio) return ZVErr_SSLCrlOcsp;
        m_crl = PEM_read_bio_X509_CRL(bio, nullptr, nullptr, nullptr);
        BIO_free(bio);
    } else {
        const unsigned char* in = reinterpret_cast<const unsigned char*>(body.data());
        m_crl = d2i_X509_CRL(nullptr, &in, static_cast<long>(body.size()));
    }
    return m_crl ? ZVErr(ZVErr_OK) : ZVErr(ZVErr_SSLCrlOcsp);
}

ZVErr X509Crl::validate(const X509Cert& issuer) const {
    if (!m_crl) return ZVErr_SSLCrlOcsp;
    X509_NAME* crlIssuer = X509_CRL_get_issuer(m_crl);
    X509_NAME* subject = issuer.subjectName();
    if (!crlIssuer || !subject || X509_NAME_cmp(crlIssuer, subject) != 0) return ZVErr_SSLCrlOcsp;
    if (!issuer.verifiesCrl(m_crl)) return ZVErr_SSLCrlOcsp;
    const ASN1_TIME* next = X509_CRL_get0_nextUpdate(m_crl);
    if (!next) return ZVErr_SSLCrlOcsp;
    time_t now = certStatusDateNow();
    // A malformed nextUpdate (0) is a refusal: nothing says the list is current.
    if (X509_cmp_time(next, &now) <= 0) return ZVErr_SSLCrlOcsp;
    // A list issued after now shows a clock that cannot judge its dates.
    time_t latest = now + CRL_MAX_SKEW_SECONDS;
    const ASN1_TIME* issued = X509_CRL_get0_lastUpdate(m_crl);
    if (!issued || X509_cmp_time(issued, &latest) >= 0) return ZVErr_SSLCrlOcsp;
    return ZVErr_OK;
}

ZVErr X509Crl::checkCertificate(const X509Cert& cert) const {
    if (!m_crl) return ZVErr_SSLCrlOcsp;
    X509_NAME* crlIssuer = X509_CRL_get_issuer(m_crl);
    X509_NAME* certIssuer = cert.issuerName();
    if (!crlIssuer || !certIssuer) return ZVErr_SSLCrlOcsp;
    if (X509_NAME_cmp(crlIssuer, certIssuer) != 0) return ZVErr_OK;
    const ASN1_INTEGER* serial = cert.serialNumber();
    if (!serial) return ZVErr_SSLCrlOcsp;
    STACK_OF(X509_REVOKED)* revoked = X509_CRL_get_REVOKED(m_crl);
    if (!revoked) return ZVErr_OK;
    time_t now = certStatusDateNow();
    for (int i = 0; i < sk_X509_REVOKED_num(revoked); ++i) {
        const X509_REVOKED* entry = sk_X509_REVOKED_value(revoked, i);
        if (!entry) return ZVErr_SSLCrlOcsp;
        const ASN1_INTEGER* listed = X509_REVOKED_get0_serialNumber(entry);
        const ASN1_TIME* date = X509_REVOKED_get0_revocationDate(entry);
        if (!listed || !date) return ZVErr_SSLCrlOcsp;
        if (ASN1_INTEGER_cmp(listed, serial) != 0) continue;
        // Listed with a date still ahead: the clock cannot judge it, and
        // the certificate is not good either.
        return X509_cmp_time(date, &now) < 0 ? ZVErr_SSLFailure : ZVErr_SSLCrlOcsp;
    }
    return ZVErr_OK;
}

ZVErr concludeCertStatusFailure(CertStatusFields fields, const X509Cert& cert, const ZVErr& result,
                                CertStatusContext* context) {
    if (result.code() == ZVErr_SSLFailure) {
        context->status = STATUS_CHECK_FAILED;
        return result;
    }
    const CertEntry entry = cert.toCertEntry();
    if (context->errorCache) context->errorCache->put(entry);
    context->reportEvent(fields, EVENT_SAVED_TO_CEC);
    // No error cache means no permissive window to measure: treat as failing
    // for too long rather than tolerating forever.
    if (!context->errorCache || context->errorCache->isStale(entry.cacheKey())) {
        context->status = STATUS_PERSISTENT_FAILURE;
        context->reportEvent(fields, EVENT_PERSISTENT_FAILURE);
        return ZVErr_SSLFailure;
    }
    return ZVErr_SSLCrlOcsp;
}

ZVErr getCrlDistributionPoints(const X509Cert& cert, std::vector<std::string>& urls) {
    if (cert.empty()) return ZVErr_SSLFailure;
    int critical = -1;
    auto* points = static_cast<CRL_DIST_POINTS*>(
        X509_get_ext_d2i(cert.get(), NID_crl_distribution_points, &critical, nullptr));
    if (critical == -1 && !points) return ZVErr_OK;
    ZVErr result = ZVErr_OK;
    if ((critical != 0 && critical != 1) || !points || sk_DIST_POINT_num(points) == 0) {
        result = ZVErr_SSLFailure;
    } else {
        urls.clear();
        for (int i = 0; i < sk_DIST_POINT_num(points); ++i) {
            const DIST_POINT* point = sk_DIST_POINT_value(points, i);
            if (!point || !point->distpoint || point->distpoint->type != 0 ||
                !point->distpoint->name.fullname) {
                result = ZVErr_SSLFailure;
                break;
            }
            GENERAL_NAMES* names = point->distpoint->name.fullname;
            if (sk_GENERAL_NAME_num(names) != 1) {
                result = ZVErr_SSLCrlOcsp;
                break;
            }
            const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, 0);
            // Only a URI is an address; other name forms carry no string to read.
            const ASN1_IA5STRING* uri =
                name && name->type == GEN_URI ? name->d.uniformResourceIdentifier : nullptr;
            if (!uri || !ASN1_STRING_get0_data(uri) || ASN1_STRING_length(uri) <= 0) {
                result = ZVErr_SSLFailure;
                break;
            }
            urls.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(uri)),
                              ASN1_STRING_length(uri));
        }
    }
    if (points) CRL_DIST_POINTS_free(points);
    return result;
}

ZVErr hasCrlSignUsage(const X509Cert& cert, bool& has) {
    if (cert.empty()) return ZVErr_SSLFailure;
    int critical = -1;
    auto* usage =
        static_cast<ASN1_BIT_STRING*>(X509_get_ext_d2i(cert.get(), NID_key_usage, &critical, nullptr));
    ZVErr result = ZVErr_SSLFailure;
    if (critical == -1 && !usage) {
        has = false;
        result = ZVErr_OK;
    } else if ((critical == 0 || critical == 1) && usage) {
        has = ASN1_BIT_STRING_get_bit(usage, 6) == 1;
        result = ZVErr_OK;
    }
    if (usage) ASN1_BIT_STRING_free(usage);
    return result;
}

ZVErr checkCrlStatus(CertStatusFields& fields, const X509Cert& cert, const X509Cert& issuer,
                     bool issuerIsLast, CertStatusContext* context) {
    std::vector<std::string> urls;
    ZVErr result = getCrlDistributionPoints(cert, urls);
    if (!result.ok()) {
        context->reportEvent(fields, EVENT_CRL_POINT_PARSING);
        return concludeCertStatusFailure(fields, cert, result, context);
    }
    if (urls.empty()) return ZVErr_OK;
    addRevocationPoints(fields, urls, CRL_POINTS);

    bool has = false;
    result = hasCrlSignUsage(issuer, has);
    if (!result.ok()) {
        context->reportEvent(fields, EVENT_CRL_ISSUER_KEY_USAGE);
        return concludeCertStatusFailure(fields, issuer, result, context);
    }
    if (!has && !issuerIsLast) {
        context->reportEvent(fields, EVENT_CRL_ISSUER_NO_SIGN);
        return concludeCertStatusFailure(fields, issuer, ZVErr_SSLCrlOcsp, context);
    }
    for (const std::string& url : urls) {
        X509Crl crl(url, context->timeoutSeconds, context->deadline);
        if (!(result = crl.fetch()).ok()) {
            context->reportEvent(fields, EVENT_CRL_DOWNLOAD);
            return concludeCertStatusFailure(fields, cert, result, context);
        }
        if (!(result = crl.validate(issuer)).ok()) {
            context->reportEvent(fields, EVENT_CRL_VALIDATION);
            return concludeCertStatusFailure(fields, cert, result, context);
        }
        if (!(result = crl.checkCertificate(cert)).ok()) {
            context->reportEvent(
                fields, result.code() == ZVErr_SSLFailure ? EVENT_CRL_REVOKED : EVENT_CRL_VALIDATION);
            return concludeCertStatusFailure(fields, cert, result, context);
        }
    }
    return ZVErr_OK;
}
