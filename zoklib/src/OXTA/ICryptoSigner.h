#ifndef QUORVEX_CRYPTO_ICRYPTOSIGNER_H
#define QUORVEX_CRYPTO_ICRYPTOSIGNER_H

#include <string>
#include <utility>
#include <vector>

#include "IHttpStream.h"

namespace quorvex {
namespace crypto {

// The authentication headers of one account, in the order they are sent.
typedef std::vector<std::pair<std::string, std::string>> HeaderList;

// Puts the account's authentication headers and a signature of the body on
// outgoing requests, checks the signature of responses and signs data. A
// signer keeps MAC state between calls: one thread at a time.
class ICryptoSigner {
public:
    virtual ~ICryptoSigner() = default;
    // Appends the header lines, then the signature line, to the request's
    // header list. 0 on success; non-zero on failure (the header lines may
    // have been added).
    virtual int signRequest(const std::string& body, net::IHttpStream::Request& request) = 0;
    // 0 when the response's signature verifies, 1 when the response carries
    // no signature header, 2 when the signature does not match.
    virtual int verifyResponse(const std::string& body, net::IHttpStream& stream) = 0;
    // Writes the signature text of the data into the output; 0 on success.
    // This base does nothing and answers 0.
    virtual int sign(std::string& /*output*/, const std::string& /*data*/) { return 0; }
};

}  // namespace crypto
}  // namespace quorvex

#endif
