#ifndef QUORVEX_CRYPTO_ICIPHERCONTEXT_H
#define QUORVEX_CRYPTO_ICIPHERCONTEXT_H

#include <cstddef>
#include <vector>

namespace quorvex {
namespace crypto {

// Encrypts or decrypts one message at a time: initEncrypt or initDecrypt,
// any number of update, one final. Results: 0 success, 1 failure (discard
// the whole message then). update and final replace the output's content
// with what the call produced. One thread at a time.
class ICipherContext {
public:
    virtual ~ICipherContext() = default;
    virtual int getCipherSpecId() const = 0;
    virtual int initEncrypt(const std::vector<unsigned char>& iv) = 0;
    virtual int initDecrypt(const std::vector<unsigned char>& iv) = 0;
    virtual int update(const std::vector<unsigned char>& in, std::vector<unsigned char>& out) = 0;
    virtual int final(std::vector<unsigned char>& out) = 0;

    // The same steps over a byte range, appending what they produce to out,
    // so that a message in several parts goes through without copies. On
    // failure out keeps its earlier content. These versions go through
    // update and final.
    virtual int updateAppend(const unsigned char* in, size_t length, std::vector<unsigned char>& out);
    virtual int finalAppend(std::vector<unsigned char>& out);
    // The same into memory of the caller's, which holds length plus one
    // block (update) or one block (final); produced: the bytes written, 0 on
    // failure. These versions go through updateAppend and finalAppend.
    virtual int updateInto(const unsigned char* in, size_t length, unsigned char* out, size_t& produced);
    virtual int finalInto(unsigned char* out, size_t& produced);
};

}  // namespace crypto
}  // namespace quorvex

#endif
