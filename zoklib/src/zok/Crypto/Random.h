#ifndef QUORVEX_BASE_RANDOM_H
#define QUORVEX_BASE_RANDOM_H

#include <cstdint>
#include <vector>

namespace quorvex {
namespace base {

// Cryptographically strong bytes from OpenSSL's generator, which the crypto
// layer seeds when the application sets cryptography up.
class Random {
public:
    // count bytes (none for 0 or less). Ends the process with a report when
    // the generator was never seeded or fails: nothing may go on without it.
    static std::vector<uint8_t> next(int count);
};

}  // namespace base
}  // namespace quorvex

#endif
