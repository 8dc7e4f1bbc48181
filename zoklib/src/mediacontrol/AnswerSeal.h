#ifndef QUORVEX_MEDIACONTROL_ANSWERSEAL_H
#define QUORVEX_MEDIACONTROL_ANSWERSEAL_H

#include <string>
#include <vector>

#include "ZVErr.h"

namespace quorvex {
namespace mediacontrol {

// Keeps cached authorisation answers sealed while they sit in memory: the
// answers hold movie tickets, so a memory dump or a stray log of the cache
// must show neither ticket text nor a recognisable gzip stream. The answer
// is gzipped, encrypted with AES-128-CBC under a fresh IV and authenticated
// with HMAC-SHA-256 (encrypt then MAC). Both keys are made when the seal is
// built and never leave process memory, so nothing sealed survives a
// restart, which the cache never needs. Thread-safe: each call builds its
// own cipher and MAC.
class AnswerSeal {
public:
    AnswerSeal();

    // The sealed form of text; compressedLength receives the gzip length,
    // which the cache accounts for its size limit. ZVErr_Bad when gzip or
    // the cipher fails.
    ZVErr seal(const std::string& text, std::string& sealed, size_t& compressedLength) const;
    // The text back. ZVErr_Bad when the form was altered, truncated, made
    // under another key or does not gunzip.
    ZVErr open(const std::string& sealed, std::string& text) const;

private:
    std::vector<unsigned char> mac(const std::string& bytes) const;

    std::vector<unsigned char> m_cipherKey;
    std::vector<unsigned char> m_macKey;
};

}  // namespace mediacontrol
}  // namespace quorvex

#endif
