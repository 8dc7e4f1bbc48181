#include "X509Ocsp.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <cstring>

#include "RevocationFetch.h"
#include "X509Crl.h"

using quorvex::ZVErr;
using quorvex::ZVErr_OK;
using quorvex::ZVErr_SSLCrlOcsp;
using quorvex::ZVErr_SSLFailure;

OcspExchange::~OcspExchange() {
    if (request) OCSP_REQUEST_free(request);
    if (response) OCSP_RESPONSE_free(response);
    if (basicResponse) OCSP_BASICRESP_free(basicResponse);
}

ZVErr getOcspResponderUrl(const X509Cert& cert, std::string& url) {
    url.clear();
    if (cert.empty()) return ZVErr_SSLFailure;
    int critical = -1;
    auto* access = static_cast<AUTHORITY_INFO_ACCESS*>(
        X509_get_ext_d2i(cert.get(), NID_info_access, &critical, nullptr));
    if (critical == -1 && !access) return ZVErr_OK;
    ZVErr result = ZVErr_OK;
    if ((critical != 0 && critical != 1) || !access) {
        result = ZVErr_SSLFailure;
    } else {
        for (int i = 0; i < sk_ACCESS_DESCRIPTION_num(access); ++i) {
            const ACCESS_DESCRIPTION* description = sk_ACCESS_DESCRIPTION_value(access, i);
            if (!description || OBJ_obj2nid(description->method) != NID_ad_OCSP) continue;
            // Only a URI is an address; another name form counts as an empty location.
            const GENERAL_NAME* location = description->location;
            const ASN1_IA5STRING* uri =
                location && location->type == GEN_URI ? location->d.uniformResourceIdentifier : nullptr;
            if (!uri || ASN1_STRING_length(uri) <= 0)
                result = ZVErr_SSLFailure;
            else
                url.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(uri)),
                           ASN1_STRING_length(uri));
            break;
        }
    }
    if (access) sk_ACCESS_DESCRIPTION_pop_free(access, ACCESS_DESCRIPTION_free);
    return result;
}

namespace {

// Whether an answer's responder id (a subject name, or the SHA-1 hash of a
// key) names the certificate.
bool responderIdNames(const ASN1_OCTET_STRING* keyHash, const X509_NAME* name, X509* cert) {
    if (name) return X509_NAME_cmp(name, X509_get_subject_name(cert)) == 0;
    if (!keyHash || ASN1_STRING_length(keyHash) != SHA_DIGEST_LENGTH) return false;
    unsigned char digest[SHA_DIGEST_LENGTH];
    unsigned int length = 0;
    return X509_pubkey_digest(cert, EVP_sha1(), digest, &length) == 1 && length == SHA_DIGEST_LENGTH &&
           std::memcmp(digest, ASN1_STRING_get0_data(keyHash), SHA_DIGEST_LENGTH) == 0;
}

// The responder: among the certificates the answer carries, or the issuer,
// which need not send itself along with the answers it signs.
X509* findResponder(OCSP_BASICRESP* basic, const X509Cert& issuer) {
    const ASN1_OCTET_STRING* keyHash = nullptr;
    const X509_NAME* name = nullptr;
    if (OCSP_resp_get0_id(basic, &keyHash, &name) != 1) return nullptr;
    const STACK_OF(X509)* certs = OCSP_resp_get0_certs(basic);
    for (int i = 0; certs && i < sk_X509_num(certs); ++i)
        if (responderIdNames(keyHash, name, sk_X509_value(certs, i))) return sk_X509_value(certs, i);
    if (!issuer.empty() && responderIdNames(keyHash, name, issuer.get())) return issuer.get();
    return nullptr;
}

}  // namespace

ZVErr acceptOcspResponse(OcspExchange& exchange, OCSP_RESPONSE* response, const X509Cert& issuer) {
    if (!response) return ZVErr_SSLCrlOcsp;
    OCSP_BASICRESP* basic = nullptr;
    X509* responder = nullptr;
    if (OCSP_response_status(response) == OCSP_RESPONSE_STATUS_SUCCESSFUL &&
        (basic = OCSP_response_get1_basic(response)) != nullptr)
        responder = findResponder(basic, issuer);
    if (!responder) {
        if (basic) OCSP_BASICRESP_free(basic);
        OCSP_RESPONSE_free(response);
        return ZVErr_SSLCrlOcsp;
    }
    exchange.response = response;
    exchange.basicResponse = basic;
    exchange.responder = std::make_shared<X509Cert>(responder);
    return ZVErr_OK;
}

ZVErr fetchOcspResponse(OcspExchange& exchange, const X509Cert& cert, const X509Cert& issuer) {
    if (cert.empty() || issuer.empty()) return ZVErr_SSLCrlOcsp;
    OCSP_REQUEST* request = OCSP_REQUEST_new();
    OCSP_CERTID* id = request ? OCSP_cert_to_id(nullptr, cert.get(), issuer.get()) : nullptr;
    if (!id || !OCSP_request_add0_id(request, id)) {
        if (id) OCSP_CERTID_free(id);
        if (request) OCSP_REQUEST_free(request);
        return ZVErr_SSLCrlOcsp;
    }
    OCSP_request_add1_nonce(request, nullptr, -1);
    OCSP_RESPONSE* response =
        postOcspRequest(exchange.url, exchange.timeoutSeconds, request, exchange.deadline);
    if (!acceptOcspResponse(exchange, response, issuer).ok()) {
        OCSP_REQUEST_free(request);
        return ZVErr_SSLCrlOcsp;
    }
    exchange.request = request;
    exchange.certId = id;
    return ZVErr_OK;
}

bool verifyOcspSignature(const X509Cert& issuer, OCSP_BASICRESP* basic,
                         const std::vector<X509*>& upperChain) {
    if (issuer.empty() || !basic) return false;
    X509_STORE* store = X509_STORE_new();
    if (!store) return false;
    bool added = X509_STORE_add_cert(store, issuer.get()) == 1;
    for (X509* above : upperChain)
        if (added && !sameCertificate(above, issuer.get())) added = X509_STORE_add_cert(store, above) == 1;
    // The issuer also goes in as a possible signer: its answers need not
    // carry it.
    STACK_OF(X509)* signers = added ? sk_X509_new_null() : nullptr;
    bool verified = false;
    if (signers && sk_X509_push(signers, issuer.get()) > 0) {
        X509_STORE_set_depth(store, static_cast<int>(upperChain.size()) + 1);
        X509_VERIFY_PARAM_set_time(X509_STORE_get0_param(store), certStatusDateNow());
        verified = OCSP_basic_verify(basic, signers, store, 0) > 0;
    }
    if (signers) sk_X509_free(signers);
    X509_STORE_free(store);
    return verified;
}

ZVErr hasOcspSigningUsage(const X509Cert& cert, bool& has) {
    if (cert.empty()) return ZVErr_SSLFailure;
    int critical = -1;
    auto* usages =
        static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(cert.get(), NID_ext_key_usage, &critical, nullptr));
    if (critical == -1 && !usages) {
        has = false;
        return ZVErr_OK;
    }
    ZVErr result = ZVErr_SSLFailure;
    if ((critical == 0 || critical == 1) && usages) {
        has = false;
        for (int i = 0; i < sk_ASN1_OBJECT_num(usages); ++i)
            if (OBJ_obj2nid(sk_ASN1_OBJECT_value(usages, i)) == NID_OCSP_sign) has = true;
        result = ZVErr_OK;
    }
    if (usages) sk_ASN1_OBJECT_pop_free(usages, ASN1_OBJECT_free);
    return result;
}

ZVErr validateOcspResponse(OcspExchange& exchange, const X509Cert& issuer,
                           const std::vector<X509*>& upperChain) {
    if (!exchange.certId || !exchange.request || !exchange.response || !exchange.basicResponse)
        return ZVErr_SSLCrlOcsp;
    // Only a different nonce fails: responders that serve pre-signed answers
    // send none.
    if (OCSP_check_nonce(exchange.request, exchange.basicResponse) == 0) return ZVErr_SSLCrlOcsp;
    if (!verifyOcspSignature(issuer, exchange.basicResponse, upperChain)) return ZVErr_SSLCrlOcsp;
    // The issuing CA may answer for its own certificates; a responder it
    // delegated to must hold the OCSP Signing usage.
    if (exchange.responder && sameCertificate(exchange.responder->get(), issuer.get())) return ZVErr_OK;
    bool has = false;
    const ZVErr result = hasOcspSigningUsage(exchange.responder ? *exchange.responder : X509Cert(), has);
    if (!result.ok()) return result;
    return has ? ZVErr(ZVErr_OK) : ZVErr(ZVErr_SSLCrlOcsp);
}

ZVErr hasOcspNoCheck(const X509Cert& cert, bool& present) {
    if (cert.empty()) return ZVErr_SSLFailure;
    int critical = -1;
    void* value = X509_get_ext_d2i(cert.get(), NID_id_pkix_OCSP_noCheck, &critical, nullptr);
    ZVErr result = ZVErr_SSLFailure;
    if (critical == -1 && !value) {
        present = false;
        result = ZVErr_OK;
    } else if ((critical == 0 || critical == 1) && value) {
        present = true;
        result = ZVErr_OK;
    }
    if (value) ASN1_NULL_free(static_cast<ASN1_NULL*>(value));
    return result;
}

ZVErr checkOcspResponder(OcspExchange& exchange, const X509Cert& issuer, bool& needsCheck) {
    if (!exchange.certId || !exchange.request || !exchange.response || !exchange.basicResponse ||
        !exchange.responder)
        return ZVErr_SSLCrlOcsp;
    const X509Cert& responder = *exchange.responder;
    if (sameCertificate(issuer.get(), responder.get())) {
        needsCheck = false;
        return ZVErr_OK;
    }
    if (!issuer.subjectName() || !responder.issuerName() ||
        X509_NAME_cmp(issuer.subjectName(), responder.issuerName()) != 0)
        return ZVErr_SSLCrlOcsp;
    bool present = false;
    const ZVErr result = hasOcspNoCheck(responder, present);
    if (!result.ok()) return result;
    needsCheck = !present;
    return ZVErr_OK;
}

ZVErr checkOcspCertStatus(OcspExchange& exchange) {
    if (!exchange.certId || !exchange.basicResponse) return ZVErr_SSLCrlOcsp;
    int status = -1;
    int reason = -1;
    ASN1_GENERALIZEDTIME* revokedAt = nullptr;
    ASN1_GENERALIZEDTIME* thisUpdate = nullptr;
    ASN1_GENERALIZEDTIME* nextUpdate = nullptr;
    if (OCSP_resp_find_status(exchange.basicResponse, exchange.certId, &status, &reason, &revokedAt,
                              &thisUpdate, &nextUpdate) != 1)
        return ZVErr_SSLCrlOcsp;

    // thisUpdate at most 5 minutes ahead; a nextUpdate still ahead, or
    // without one a thisUpdate at most 31 days old. An answer that fails is
    // stale: a soft failure, never "good".
    const time_t now = certStatusDateNow();
    bool valid = true;
    if (!thisUpdate || ASN1_GENERALIZEDTIME_check(thisUpdate) != 1) {
        ERR_raise_data(ERR_LIB_OCSP, OCSP_R_ERROR_IN_THISUPDATE_FIELD, "zoklib/src/net/certstatus/X509Ocsp");
        valid = false;
    } else {
        time_t latest = now + OCSP_MAX_SKEW_SECONDS;
        if (X509_cmp_time(thisUpdate, &latest) > 0) {
            ERR_raise_data(ERR_LIB_OCSP, OCSP_R_STATUS_NOT_YET_VALID, "zoklib/src/net/certstatus/X509Ocsp");
            valid = false;
        }
    }
    if (valid && nextUpdate) {
        time_t current = now;
        if (ASN1_GENERALIZEDTIME_check(nextUpdate) != 1) {
            ERR_raise_data(ERR_LIB_OCSP, OCSP_R_ERROR_IN_NEXTUPDATE_FIELD,
                           "zoklib/src/net/certstatus/X509Ocsp");
            valid = false;
        } else if (ASN1_STRING_cmp(nextUpdate, thisUpdate) < 0) {
            ERR_raise_data(ERR_LIB_OCSP, OCSP_R_NEXTUPDATE_BEFORE_THISUPDATE,
                           "zoklib/src/net/certstatus/X509Ocsp");
            valid = false;
        } else if (X509_cmp_time(nextUpdate, &current) <= 0) {
            ERR_raise_data(ERR_LIB_OCSP, OCSP_R_STATUS_EXPIRED, "zoklib/src/net/certstatus/X509Ocsp");
            valid = false;
        }
    } else if (valid) {
        time_t oldest = now - OCSP_MAX_AGE_SECONDS;
        if (X509_cmp_time(thisUpdate, &oldest) < 0) {
            ERR_raise_data(ERR_LIB_OCSP, OCSP_R_STATUS_TOO_OLD, "zoklib/src/net/certstatus/X509Ocsp");
            valid = false;
        }
    }
    if (!valid) return ZVErr_SSLCrlOcsp;
    if (status == V_OCSP_CERTSTATUS_REVOKED) return ZVErr_SSLFailure;
    if (status == V_OCSP_CERTSTATUS_GOOD) return ZVErr_OK;
    return ZVErr_SSLCrlOcsp;
}

ZVErr checkOcspStatus(CertStatusFields& fields, const X509Cert& cert, const X509Cert& issuer,
                      bool issuerIsLast, const std::vector<X509*>& upperChain, CertStatusContext* context,
                      bool& good) {
    good = false;
    std::string url;
    ZVErr result = getOcspResponderUrl(cert, url);
    if (!result.ok()) {
        context->reportEvent(fields, EVENT_OCSP_POINT_PARSING);
        return concludeCertStatusFailure(fields, cert, result, context);
    }
    if (url.empty()) return ZVErr_OK;
    addRevocationPoints(fields, std::vector<std::string>{url}, OCSP_POINTS);

    OcspExchange exchange(url, context->timeoutSeconds, context->deadline);
    if (!(result = fetchOcspResponse(exchange, cert, issuer)).ok()) {
        context->reportEvent(fields, EVENT_OCSP_DOWNLOAD);
        return concludeCertStatusFailure(fields, cert, result, context);
    }
    if (!(result = validateOcspResponse(exchange, issuer, upperChain)).ok()) {
        context->reportEvent(fields, EVENT_OCSP_VALIDATE);
        return concludeCertStatusFailure(fields, cert, result, context);
    }
    bool needsCheck = true;
    if (!(result = checkOcspResponder(exchange, issuer, needsCheck)).ok()) {
        context->reportEvent(fields, EVENT_OCSP_RESPONDER_CHECK);
        return concludeCertStatusFailure(fields, cert, result, context);
    }
    if (needsCheck) {
        const std::shared_ptr<X509Cert> responder = exchange.responderCert();
        const CertEntry entry = responder->toCertEntry();
        CertStatusFields rfields = responderFields(fields, *responder);
        if (context->validCache && context->validCache->contains(entry.cacheKey())) {
            context->reportEvent(rfields, EVENT_FOUND_IN_VCC);
        } else {
            std::string responderUrl;
            getOcspResponderUrl(*responder, responderUrl);
            if (!responderUrl.empty()) {
                context->reportEvent(fields, EVENT_OCSP_RESPONDER_RECURSIVE);
                return concludeCertStatusFailure(fields, cert, ZVErr_SSLCrlOcsp, context);
            }
            if (!checkCrlStatus(rfields, *responder, issuer, issuerIsLast, context).ok()) {
                context->reportEvent(fields, EVENT_OCSP_RESPONDER_CRL_REVOKED);
                return concludeCertStatusFailure(fields, cert, ZVErr_SSLCrlOcsp, context);
            }
            if (context->errorCache) context->errorCache->remove(entry.cacheKey());
            if (context->validCache) context->validCache->put(entry);
            context->reportEvent(rfields, EVENT_SAVED_TO_VCC);
        }
    }
    result = checkOcspCertStatus(exchange);
    if (result.code() == ZVErr_SSLFailure) {
        context->reportEvent(fields, EVENT_OCSP_REVOKED);
        return concludeCertStatusFailure(fields, cert, result, context);
    }
    if (result.code() == ZVErr_SSLCrlOcsp) {
        context->reportEvent(fields, EVENT_OCSP_RESPONSE_FAIL);
        return concludeCertStatusFailure(fields, cert, result, context);
    }
    good = true;
    return ZVErr_OK;
}
