#include "CertStatus.h"

#include <mutex>

#include "Log.h"
#include "TraceArea.h"
#include "X509Crl.h"
#include "X509Ocsp.h"
#include "X509Vector.h"

using quorvex::ZVErr;
using quorvex::ZVErr_OK;
using quorvex::ZVErr_SSLCrlOcsp;
using quorvex::ZVErr_SSLFailure;
using quorvex::base::Log;

namespace {

// The outcome of the one retry of a handshake, kept on the store context
// being verified; its verification context holds the chain the walk uses.
struct Retry {
    X509_STORE* store = nullptr;
    X509_STORE_CTX* verified = nullptr;
    bool accepted = false;
    ~Retry() {
        if (verified) X509_STORE_CTX_free(verified);
        if (store) X509_STORE_free(store);
    }
};

void freeRetry(void*, void* data, CRYPTO_EX_DATA*, int, long, void*) {
    delete static_cast<Retry*>(data);
}

int retryIndex() {
    static std::once_flag once;
    static int index = -1;
    std::call_once(once, [] {
        index = X509_STORE_CTX_get_ex_new_index(0, const_cast<char*>("cert status retry"), nullptr, nullptr,
                                                &freeRetry);
    });
    return index;
}

Retry* retryOf(X509_STORE_CTX* store) {
    return retryIndex() < 0 ? nullptr : static_cast<Retry*>(X509_STORE_CTX_get_ex_data(store, retryIndex()));
}

// Refusals that extra trust anchors can cure; any other error stands.
bool wantsAnchor(int error) {
    switch (error) {
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        case X509_V_ERR_CERT_UNTRUSTED:
            return true;
        default:
            return false;
    }
}

// Verifies the handshake's leaf and untrusted chain afresh against a copy of
// the trust store plus the extra CAs; true only when that verification
// returned exactly 1. Runs at most once per store context.
bool retryWithExtraCas(X509_STORE_CTX* outer, CertStatusContext* context) {
    if (Retry* done = retryOf(outer)) return done->accepted;
    if (!context->extraCaProvider || !wantsAnchor(X509_STORE_CTX_get_error(outer)) || retryIndex() < 0)
        return false;
    auto* retry = new Retry();
    if (X509_STORE_CTX_set_ex_data(outer, retryIndex(), retry) != 1) {
        delete retry;
        return false;
    }
    const std::string text = context->extraCaProvider(outer, context);
    std::vector<X509*> extras = loadX509VectorFromPem(text.data(), text.size());
    if (extras.empty()) return false;

    retry->store = X509_STORE_new();
    bool built = retry->store != nullptr;
    if (built) {
        if (X509_STORE* shared = X509_STORE_CTX_get0_store(outer)) {
            STACK_OF(X509)* anchors = X509_STORE_get1_all_certs(shared);
            for (int i = 0; anchors && i < sk_X509_num(anchors); ++i)
                X509_STORE_add_cert(retry->store, sk_X509_value(anchors, i));
            if (anchors) sk_X509_pop_free(anchors, X509_free);
        }
        for (X509* extra : extras) X509_STORE_add_cert(retry->store, extra);
    }
    freeX509Vector(extras);
    retry->verified = built ? X509_STORE_CTX_new() : nullptr;
    if (!retry->verified ||
        X509_STORE_CTX_init(retry->verified, retry->store, X509_STORE_CTX_get0_cert(outer),
                            X509_STORE_CTX_get0_untrusted(outer)) != 1)
        return false;
    // The same checks as the handshake (purpose, host name, depth), with
    // the dates of the status checks.
    X509_VERIFY_PARAM* params = X509_STORE_CTX_get0_param(retry->verified);
    X509_VERIFY_PARAM_set1(params, X509_STORE_CTX_get0_param(outer));
    X509_VERIFY_PARAM_set_time(params, certStatusDateNow());
    X509_STORE_CTX_set_verify_cb(retry->verified, &passThroughVerifyCallback);
    retry->accepted = X509_verify_cert(retry->verified) == 1;
    return retry->accepted;
}

}  // namespace

int passThroughVerifyCallback(int ok, X509_STORE_CTX*) {
    return ok;
}

ZVErr isCurrentCertificateLeaf(X509_STORE_CTX* store, bool& leaf) {
    if (!store) return ZVErr_SSLFailure;
    X509* target = X509_STORE_CTX_get0_cert(store);
    X509* current = X509_STORE_CTX_get_current_cert(store);
    if (!target || !current) return ZVErr_SSLFailure;
    leaf = sameCertificate(current, target);
    return ZVErr_OK;
}

ZVErr checkCertificateStatus(const std::vector<X509Cert>& chain, size_t issuerIndex,
                             CertStatusContext* context) {
    const X509Cert& cert = chain[issuerIndex - 1];
    const X509Cert& issuer = chain[issuerIndex];
    CertStatusFields fields = certFields(chain.front().commonName(), cert);
    const CertEntry entry = cert.toCertEntry();
    const std::string key = entry.cacheKey();
    std::vector<X509*> upperChain;
    for (size_t k = issuerIndex + 1; k < chain.size(); ++k) upperChain.push_back(chain[k].get());
    const bool issuerIsLast = issuerIndex == chain.size() - 1;
    const int32_t now = static_cast<int32_t>(certStatusNow());

    if (context->validCache->contains(key)) {
        context->reportEvent(fields, EVENT_FOUND_IN_VCC);
        context->validCache->put(entry);
        return ZVErr_OK;
    }
    if (context->errorCache->contains(key)) {
        const int32_t window = static_cast<int32_t>(context->errorCache->maxAge());
        const CertEntry failed = context->errorCache->get(key);
        const int32_t lastUsed = static_cast<int32_t>(failed.lastUsed());
        const int32_t createdAt = static_cast<int32_t>(failed.createdAt());
        if (now <= lastUsed + 299 && lastUsed + 300 < createdAt + window) {
            context->reportEvent(fields, EVENT_FOUND_IN_CEC);
            return ZVErr_OK;
        }
    }
    // The CRL check reports on a copy: the reasons of one that could not
    // decide must not stand in the records of the OCSP check after it.
    CertStatusFields crlFields = fields;
    ZVErr result = checkCrlStatus(crlFields, cert, issuer, issuerIsLast, context);
    const auto crlPoints = crlFields.find("crlpoint");
    if (crlPoints != crlFields.end()) fields.insert(*crlPoints);
    if (result.code() == ZVErr_SSLFailure) {
        Log::info(context->logArea(), "[CERT STATUS] : Possible malformed certificate during CRL check - %s",
                  cert.subjectText().c_str());
        return result;
    }
    // A CRL that could not decide (its failure is in the error cache) still
    // leaves OCSP to ask, whose "revoked" must not be hidden; the
    // certificate is good then only on an OCSP answer that says so.
    const bool crlDecided = result.ok();
    bool ocspGood = false;
    result = checkOcspStatus(fields, cert, issuer, issuerIsLast, upperChain, context, ocspGood);
    if (result.code() == ZVErr_SSLFailure) {
        Log::info(context->logArea(), "[CERT STATUS] : Possible malformed certificate during OCSP check - %s",
                  cert.subjectText().c_str());
        return result;
    }
    if (result.code() == ZVErr_SSLCrlOcsp || (!crlDecided && !ocspGood)) return ZVErr_OK;
    if (context->errorCache->contains(key)) context->errorCache->remove(key);
    context->reportEvent(fields, EVENT_SAVED_TO_VCC);
    context->validCache->put(entry);
    return ZVErr_OK;
}

int verifyCertificateStatus(int ok, X509_STORE_CTX* store, CertStatusContext* context) {
    if (!context) return 0;
    context->status = STATUS_NONE;
    const quorvex::base::TraceArea& area = context->logArea();
    if (!store) {
        Log::info(area, "[CERT STATUS] : NULL params, x509 store ctx is NULL.");
        return 0;
    }
    if (ok != 1) {
        if (!retryWithExtraCas(store, context)) {
            context->sendRecord(untrustedChainFields(store), RECORD_UNTRUSTED);
            context->status = STATUS_UNTRUSTED_CHAIN;
            return 0;
        }
        ok = 1;
        X509_STORE_CTX_set_error(store, X509_V_OK);
    }
    if (!context->checkRevocation) {
        X509_STORE_CTX_set_error(store, X509_V_OK);
        return 1;
    }
    bool leaf = false;
    if (!isCurrentCertificateLeaf(store, leaf).ok()) {
        Log::info(area, "Cannot determine if current SSL cert is the leaf cert.");
        return 0;
    }
    if (!leaf) return ok;
    // An owner that attached no caches still gets the checks, with caches of
    // this call only: nothing is remembered, so a soft failure is tolerated
    // as on its first occurrence.
    if (!context->validCache)
        context->validCache = CertCache::createLongLived(nullptr, nullptr, 8192, nullptr);
    if (!context->errorCache)
        context->errorCache = CertCache::createShortLived(nullptr, nullptr, 8192, nullptr);

    // After a rescue, the verified chain and the store are the retry's own.
    const Retry* retry = retryOf(store);
    X509_STORE_CTX* verified = retry && retry->accepted ? retry->verified : store;
    STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(verified);
    if (!chain) {
        Log::info(area, "[CERT STATUS] : X509 chain in the X509 store is null.");
        return 0;
    }
    const int count = sk_X509_num(chain);
    if (count < 2) {
        // OpenSSL (or the retry's own verification) accepted a chain that is
        // a trust anchor by itself: nothing above it to ask.
        X509_STORE_CTX_set_error(store, X509_V_OK);
        return 1;
    }
    std::vector<X509Cert> certs;
    for (int k = 0; k < count; ++k) certs.emplace_back(sk_X509_value(chain, k));
    X509_NAME* rootName = certs.back().subjectName();
    if (!rootName) {
        Log::info(area, "[CERT STATUS] - [%s - %s] : x509 chain root has no subject name.",
                  certs.back().serialText().c_str(), certs.back().subjectText().c_str());
        return 0;
    }
    X509_OBJECT* root = X509_OBJECT_new();
    if (!root || X509_STORE_CTX_get_by_subject(verified, X509_LU_X509, rootName, root) != 1) {
        if (root) X509_OBJECT_free(root);
        Log::info(area, "[CERT STATUS] : x509 store does not contain a root of trust.");
        return 0;
    }
    X509_OBJECT_free(root);

    const int seconds = context->timeoutSeconds > 0 ? context->timeoutSeconds : 60;
    const quorvex::net::MicroTime walkEnd =
        quorvex::net::MicroTime::now() + quorvex::net::MicroTime(int64_t(seconds) * 1000000);
    if (walkEnd < context->deadline) context->deadline = walkEnd;
    context->validCache->maintain();
    for (size_t j = certs.size() - 1; j >= 1; --j) {
        const ZVErr result = checkCertificateStatus(certs, j, context);
        if (result.code() == ZVErr_SSLFailure) {
            Log::info(area, "[CERT STATUS] - [%s - %s] : cert is considered revoked.",
                      certs[j - 1].serialText().c_str(), certs[j - 1].subjectText().c_str());
            return 0;
        }
    }
    X509_STORE_CTX_set_error(store, X509_V_OK);
    return 1;
}
