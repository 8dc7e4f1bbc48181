#include "CurlTransferSetup.h"

#include "Time.h"

namespace quorvex {
namespace net {

void CurlTransferSetup::setCommonOptions(CURL* easy, curl_opensocket_callback openSocket, void* socketData,
                                         curl_ssl_ctx_callback sslContext, void* sslData) {
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    curl_easy_setopt(easy, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    curl_easy_setopt(easy, CURLOPT_CA_CACHE_TIMEOUT, 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, sslContext);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, sslData);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, openSocket);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, socketData);
    curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, alreadyConnected);
}

std::string CurlTransferSetup::resolveEntry(const AseUrl& url) {
    return url.getHost() + ":" + std::to_string(url.getPort()) + ":127.0.0.1";
}

curl_socket_t CurlTransferSetup::handOverSocket(int& state, int& socket) {
    if (state == 0) {
        state = 1;
        return CURL_SOCKET_BAD;
    }
    const int handed = socket;
    socket = -1;
    return handed < 0 ? CURL_SOCKET_BAD : handed;
}

int CurlTransferSetup::alreadyConnected(void*, curl_socket_t, curlsocktype) {
    return CURL_SOCKOPT_ALREADY_CONNECTED;
}

int CurlTransferSetup::newExIndex(const char* description) {
    return SSL_CTX_get_ex_new_index(0, const_cast<char*>(description), nullptr, nullptr, nullptr);
}

void CurlTransferSetup::prepareTlsContext(SSL_CTX* context, int index, void* data,
                                          const std::vector<X509*>* certificates, SSL_verify_cb verify) {
    if (certificates) {
        X509_STORE* store = SSL_CTX_get_cert_store(context);
        // A certificate that is in the store already is no failure.
        for (X509* certificate : *certificates) X509_STORE_add_cert(store, certificate);
    }
    SSL_CTX_set_ex_data(context, index, data);
    // Validity is judged by the service's clock, not the device's.
    X509_VERIFY_PARAM_set_time(SSL_CTX_get0_param(context),
                               static_cast<time_t>(base::Time::now().ms() / 1000));
    // curl set its own mode before: every chain goes through verify.
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, verify);
}

void* CurlTransferSetup::tlsContextData(X509_STORE_CTX* store, int index) {
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    SSL_CTX* context = ssl ? SSL_get_SSL_CTX(ssl) : nullptr;
    return context ? SSL_CTX_get_ex_data(context, index) : nullptr;
}

MicroTime CurlTransferSetup::revocationDeadline(const MicroTime& transferEnd) {
    if (transferEnd.isInfinite()) return MicroTime::INFINITE;
    const MicroTime now = MicroTime::now();
    return now + MicroTime((transferEnd - now).microseconds() / 2);
}

}  // namespace net
}  // namespace quorvex
