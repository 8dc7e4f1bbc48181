#include "BillingRest.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "BillingEnc.h"
#include "BillingLog.h"
#include "CNTPTime.h"

namespace qox {

std::recursive_mutex locker;

void lock(CURL*, curl_lock_data, curl_lock_access, void*) {
    locker.lock();
}

void unlock(CURL*, curl_lock_data, void*) {
    locker.unlock();
}

size_t rest_write(void* data, size_t size, size_t count, void* text) {
    const size_t length = size * count;
    std::string* answer = static_cast<std::string*>(text);
    if (!answer) return length;
    if (answer->size() + length > MAX_ANSWER) {
        BILLING_ERR("the answer passes %zu bytes", MAX_ANSWER);
        return 0;
    }
    answer->append(static_cast<const char*>(data), length);
    return length;
}

CURLcode sslCtxCallback(CURL* handle, void* sslContext, void* userData) {
    if (!handle || !sslContext) return static_cast<CURLcode>(79);
    SSL_CTX_set_cert_verify_callback(static_cast<SSL_CTX*>(sslContext), verifyCertCallback, userData);
    return CURLE_OK;
}

time_t m_ASN1GetTimePlusOneday(const ASN1_TIME* time) {
    tm broken{};
    if (!time || ASN1_TIME_to_tm(time, &broken) != 1) return 0;
    broken.tm_mday += 1;
    broken.tm_isdst = 0;
    return timegm(&broken);
}

int verifyCertCallback(X509_STORE_CTX* context, void*) {
    if (!context) return 0;
    X509* certificate = X509_STORE_CTX_get0_cert(context);
    const time_t reference = certificate ? m_ASN1GetTimePlusOneday(X509_get0_notBefore(certificate)) : 0;
    const long now = BillingEnc::GetTimestamp();
    if (now < CNTPTime::buildTime()) {
        // A clock before the build tells nothing: no certificate is judged by it.
        BILLING_ERR("epochSec the current time [%ld] is before the build: no certificate is valid", now);
        X509_STORE_CTX_set_error(context, X509_V_ERR_CERT_NOT_YET_VALID);
        return 0;
    }
    if (now < reference)
        BILLING_ERR("epochSec Can't the current time : [%ld] refTime : [%ld] \n", now,
                    static_cast<long>(reference));
    BILLING_LOG("epochSec the current time : [%ld] refTime : [%ld] \n", now, static_cast<long>(reference));
    X509_STORE_CTX_set_time(context, 0, static_cast<time_t>(now));
    return X509_verify_cert(context) == 1 ? 1 : 0;
}

std::string str_trim(std::string& text, const std::string& set) {
    const size_t end = text.find_last_not_of(set);
    text.erase(end == std::string::npos ? 0 : end + 1);
    const size_t start = text.find_first_not_of(set);
    return start == std::string::npos ? std::string() : text.substr(start);
}

std::string convertInt(int number) {
    return std::to_string(number);
}

}  // namespace qox
