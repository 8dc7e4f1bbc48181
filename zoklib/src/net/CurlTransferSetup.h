#ifndef QUORVEX_NET_CURLTRANSFERSETUP_H
#define QUORVEX_NET_CURLTRANSFERSETUP_H

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "AseUrl.h"
#include "MicroTime.h"

namespace quorvex {
namespace net {

// What every curl transfer of the network stack shares. curl never resolves
// a name or connects by itself: the host is pinned to 127.0.0.1 by a resolve
// entry, curl's first socket is refused, and the socket that the
// asynchronous client then connects is handed over. curl trusts nothing by
// itself either: the CA certificates come only through the TLS-context
// callback, and chains and host names are always verified.
class CurlTransferSetup {
public:
    // HTTP/1.1 over http or https only, no proxy, no signals, redirects left
    // to the caller, verified TLS without CA files, the system store or a
    // cached store; the socket callbacks and the TLS-context callback with
    // their user pointers.
    static void setCommonOptions(CURL* easy, curl_opensocket_callback openSocket, void* socketData,
                                 curl_ssl_ctx_callback sslContext, void* sslData);
    // "host:port:127.0.0.1".
    static std::string resolveEntry(const AseUrl& url);

    // The open-socket rule: in state 0 the call is refused and the state
    // becomes 1 (the failed attempt asks the owner to connect); afterwards
    // the owner's socket is handed over once.
    static curl_socket_t handOverSocket(int& state, int& socket);
    // The socket-option callback: the socket is connected already.
    static int alreadyConnected(void* data, curl_socket_t socket, curlsocktype purpose);

    // An ex-data index of TLS contexts.
    static int newExIndex(const char* description);
    // Prepares a new TLS context: trusts the certificates (null: none),
    // carries data under the index, judges validity by the server-corrected
    // clock and sends every certificate of a chain through verify.
    static void prepareTlsContext(SSL_CTX* context, int index, void* data,
                                  const std::vector<X509*>* certificates, SSL_verify_cb verify);
    // The data that the handshake's TLS context carries under the index.
    static void* tlsContextData(X509_STORE_CTX* store, int index);
    // When the revocation checks of a handshake must end for the transfer
    // that ends at transferEnd (INFINITE: none) to keep its time: half of
    // what is left of it, so that a responder that never answers fails
    // softly, as one that is down does, instead of outlasting the transfer.
    static MicroTime revocationDeadline(const MicroTime& transferEnd);
};

}  // namespace net
}  // namespace quorvex

#endif
