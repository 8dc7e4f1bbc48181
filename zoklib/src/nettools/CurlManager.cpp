#include "CurlManager.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "AseUrl.h"
#include "AsyncHttpSocketClient.h"
#include "BuildKind.h"
#include "CurlTransferSetup.h"
#include "IAsyncHttpConnection.h"
#include "IZokApplication.h"
#include "IZokLib.h"
#include "IpConnectivityManager.h"
#include "Log.h"
#include "NetworkErrorCode.h"
#include "TraceArea.h"
#include "X509Vector.h"

namespace quorvex {
namespace nettools {

namespace {

// One index for every manager: a new one per construction would leak
// indexes and let a concurrent fetch read its request under another's.
int networkDataIndex() {
    static const int index = net::CurlTransferSetup::newExIndex("Network data");
    return index;
}

// "disable-ssl-peer-verification" serves debugging only.
bool peerVerification() {
    return base::kReleaseBuild || ZokLibConfiguration::sslPeerVerification;
}

void warnOnFailure(CURLcode code, const char* option, const char* value) {
    if (code != CURLE_OK)
        base::Log::warn(TRACE_NETWORK, "curl_easy_setopt error %d (%s=%s)", static_cast<int>(code), option,
                        value);
}

}  // namespace

CurlManager::Request::Request(const std::string& url, int32_t connectTimeout, int32_t dataTimeout)
    : url(url), connectTimeout(connectTimeout), dataTimeout(dataTimeout) {
    IZokApplication* application = IZokApplication::instance();
    const std::string pem = application ? application->networkTrustAnchors() : std::string();
    certificates = loadX509VectorFromPem(pem.data(), pem.size());
}

CurlManager::Request::~Request() {
    freeX509Vector(certificates);
}

void CurlManager::Request::setCertificates(const std::string& pem) {
    base::ScopedReadWriteLock write(lock, base::ReadWriteLock::Write);
    std::vector<X509*> loaded = loadX509VectorFromPem(pem.data(), pem.size());
    freeX509Vector(certificates);
    certificates = std::move(loaded);
}

CurlManager::CurlManager() {
    networkDataIndex();
}

int32_t CurlManager::perform(Request& request) {
    net::IpConnectivityManager settings;
    settings.setHttpConnectTimeout(
        static_cast<uint32_t>(request.connectTimeout > 0 ? request.connectTimeout : 0));
    std::shared_ptr<net::IAsyncHttpClient> client;
    int started = net::AsyncHttpSocketClient::create(client, &settings, nullptr, nullptr, nullptr);
    if (started == 0 && client) started = client->init();
    if ((started != 0 && started != -11) || !client) {
        request.result = net::networkErrorFromCurlCode(CURLE_COULDNT_CONNECT);
        return CURLE_COULDNT_CONNECT;
    }

    const net::AseUrl target(request.url);
    std::string scheme = target.getScheme();
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A diagnostic of the network: the two web schemes only, never a local
    // file or another protocol.
    if (!target.isValid() || (scheme != "http" && scheme != "https") || target.getHost().empty()) {
        request.result = net::networkErrorFromCurlCode(CURLE_UNSUPPORTED_PROTOCOL);
        client->deinit();
        return CURLE_UNSUPPORTED_PROTOCOL;
    }
    std::shared_ptr<net::IAsyncHttpConnection> connection;
    const int opened = client->openConnection(target.getHost(), target.getPort(), 0, nullptr, connection);
    auto connectionError = [&connection] {
        const int error = connection ? connection->getErrorCode() : 0;
        return error != 0 ? error : -81;
    };
    if ((opened != 0 && opened != -11) || !connection) {
        request.result = net::networkErrorFromAseCode(connectionError());
        client->deinit();
        return CURLE_COULDNT_CONNECT;
    }
    std::vector<std::shared_ptr<net::IAsyncHttpConnection>> ready;
    // The connection gives up by itself after the connect time-out (name
    // look-up included); the wait is bounded a little later in case it
    // never reports.
    const net::MicroTime deadline =
        net::MicroTime::now() + net::MicroTime(int64_t(settings.getHttpConnectTimeout()) * 1000 + 2000000);
    int event = net::EVENT_NONE;
    while (event == net::EVENT_NONE && net::MicroTime::now() < deadline) {
        const int waited = client->wait(ready, net::MicroTime(100000));
        if (waited & net::IAsyncHttpClient::WAKE) client->consumeWake();
        event = connection->takeEvent();
    }
    if (event != net::EVENT_STATE_CHANGED) {
        request.result = net::networkErrorFromAseCode(connectionError());
        client->deinit();
        return CURLE_COULDNT_CONNECT;
    }
    if (connection->getState() != net::CONNECTION_IDLE) {
        request.result = net::networkErrorFromAseCode(connection->getErrorCode());
        client->deinit();
        return CURLE_COULDNT_CONNECT;
    }
    request.socket = connection->releaseSocket();
    client->closeConnection(connection);

    if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) std::fputs("curl_global_init() failed\n", stderr);
    CURL* easy = curl_easy_init();
    if (!easy) {
        std::fputs("curl_easy_init() failed\n", stderr);
        curl_global_cleanup();
        client->deinit();
        request.result = net::networkErrorFromCurlCode(CURLE_FAILED_INIT);
        return CURLE_FAILED_INIT;
    }
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &curlHeaderCallback);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &request);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &curlWriteCallback);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &request);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, static_cast<long>(request.dataTimeout));
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connectTimeout));
    // Only the two web schemes; never a local file or another protocol.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    warnOnFailure(curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &curlSSLCallback),
                  "CURLOPT_SSL_CTX_FUNCTION", "curlSSLCallback");
    warnOnFailure(curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &request), "CURLOPT_SSL_CTX_DATA", "request");
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &curlOpenSocketCallback);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, &request);
    curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, &curlSockOptCallback);
    warnOnFailure(curl_easy_setopt(easy, CURLOPT_CAPATH, static_cast<const char*>(nullptr)), "CURLOPT_CAPATH",
                  "0");
    warnOnFailure(curl_easy_setopt(easy, CURLOPT_CAINFO, static_cast<const char*>(nullptr)), "CURLOPT_CAINFO",
                  "0");
    const bool verify = peerVerification();
    warnOnFailure(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, verify ? 2L : 0L), "CURLOPT_SSL_VERIFYHOST",
                  "(ZokConfiguration::getSSLPeerVerification()) ? 2 : 0");
    warnOnFailure(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, verify ? 1L : 0L), "CURLOPT_SSL_VERIFYPEER",
                  "(ZokConfiguration::getSSLPeerVerification()) ? 1 : 0");

    const net::MicroTime now = net::MicroTime::now();
    request.handshakeEnd =
        std::min(request.connectTimeout > 0 ? now + net::MicroTime(int64_t(request.connectTimeout) * 1000)
                                            : net::MicroTime::INFINITE,
                 request.dataTimeout > 0 ? now + net::MicroTime(int64_t(request.dataTimeout) * 1000000)
                                         : net::MicroTime::INFINITE);
    const CURLcode code = curl_easy_perform(easy);
    m_lastCurlCode = code;
    client->deinit();
    curl_easy_cleanup(easy);
    curl_global_cleanup();
    if (request.result == 0) request.result = net::networkErrorFromCurlCode(code);
    return code;
}

size_t CurlManager::curlHeaderCallback(char* data, size_t size, size_t count, void* user) {
    const size_t n = size * count;
    if (n == 0 || !data || data[0] == 0) return n;
    size_t length = n;
    if (length >= 2 && data[length - 2] == '\r' && data[length - 1] == '\n')
        length -= 2;
    else if (data[length - 1] == '\n')
        length -= 1;
    const std::string line(data, length);
    if (!line.empty() && line.find(':') != std::string::npos)
        static_cast<Request*>(user)->headers.push_back(line);
    return n;
}

size_t CurlManager::curlWriteCallback(char* data, size_t size, size_t count, void* user) {
    static_cast<Request*>(user)->body.append(data, size * count);
    return size * count;
}

size_t CurlManager::curlDiscardCallback(char*, size_t size, size_t count, void*) {
    return size * count;
}

curl_socket_t CurlManager::curlOpenSocketCallback(void* user, curlsocktype, curl_sockaddr*) {
    // Handed over once: curl owns and closes it from here.
    Request* request = static_cast<Request*>(user);
    const curl_socket_t socket = request->socket >= 0 ? request->socket : CURL_SOCKET_BAD;
    request->socket = -1;
    return socket;
}

int CurlManager::curlSockOptCallback(void*, curl_socket_t, curlsocktype) {
    return CURL_SOCKOPT_ALREADY_CONNECTED;
}

CURLcode CurlManager::curlSSLCallback(CURL*, void* context, void* user) {
    auto* request = static_cast<Request*>(user);
    net::CurlTransferSetup::prepareTlsContext(static_cast<SSL_CTX*>(context), networkDataIndex(), request,
                                              &request->certificates, &curlVerifyCallback);
    return CURLE_OK;
}

int CurlManager::curlVerifyCallback(int preverify, X509_STORE_CTX* store) {
    auto* request = static_cast<Request*>(net::CurlTransferSetup::tlsContextData(store, networkDataIndex()));
    int status = 0;
    // Without an application nobody checks the chain: it is refused.
    IZokApplication* application = IZokApplication::instance();
    // The checks leave the handshake time to finish, a stalled responder
    // failing softly as one that is down.
    const net::MicroTime checksEnd = net::CurlTransferSetup::revocationDeadline(
        request ? request->handshakeEnd : net::MicroTime::INFINITE);
    const int verdict =
        application ? application->verifyNetworkCertificate(preverify, store, &status, checksEnd) : 0;
    if (verdict) return verdict;
    if (request) {
        if (status == 2) request->result = 11;
        if (status == 3) request->result = 12;
    }
    return 0;
}

}  // namespace nettools
}  // namespace quorvex
