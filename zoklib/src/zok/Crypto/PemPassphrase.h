#ifndef QUORVEX_CRYPTO_PEMPASSPHRASE_H
#define QUORVEX_CRYPTO_PEMPASSPHRASE_H

namespace quorvex {
namespace crypto {

// The pass-phrase callback for every PEM read: there is never a pass
// phrase. Without it OpenSSL would prompt on the terminal for an encrypted
// key and block the reading thread; with it such keys fail to load.
int refusePassphrase(char* buffer, int size, int writing, void* userData);

}  // namespace crypto
}  // namespace quorvex

#endif
