#ifndef PAYDOCK_BILLINGREST_H
#define PAYDOCK_BILLINGREST_H

#include <curl/curl.h>
#include <openssl/asn1.h>
#include <openssl/x509_vfy.h>

#include <ctime>
#include <mutex>
#include <string>

// The pieces of the gateway requests' curl and TLS machinery.
namespace qox {

// Serialises the posting of REST results and every curl share's locks
// (curl may take a share's locks nested on one thread).
extern std::recursive_mutex locker;

void lock(CURL* handle, curl_lock_data data, curl_lock_access access, void* userData);
void unlock(CURL* handle, curl_lock_data data, void* userData);

// Bodies longer than this end the transfer (the request fails).
constexpr size_t MAX_ANSWER = 1 << 20;
// curl's write function: appends to the std::string given as user data.
size_t rest_write(void* data, size_t size, size_t count, void* text);

// curl's TLS-context function: the gateway's chain is then judged by
// verifyCertCallback. 79 (a failure to curl) when a pointer is missing,
// else 0.
CURLcode sslCtxCallback(CURL* handle, void* sslContext, void* userData);
// The standard chain check at the trusted time (BillingEnc::GetTimestamp),
// never at a time moved to suit the certificate: 1 valid, 0 not, also when
// the trusted time is before the program's build (unknown).
int verifyCertCallback(X509_STORE_CTX* context, void* userData);
// A day after the given time (UTCTime or GeneralizedTime, read as RFC 5280
// says), in seconds since 1970 UTC; 0 for a time that cannot be read.
time_t m_ASN1GetTimePlusOneday(const ASN1_TIME* time);

// text without leading and trailing characters of set; text itself loses
// its trailing ones.
std::string str_trim(std::string& text, const std::string& set);
std::string convertInt(int number);

}  // namespace qox

#endif
