#include "PemPassphrase.h"

namespace quorvex {
namespace crypto {

int refusePassphrase(char*, int, int, void*) {
    return 0;
}

}  // namespace crypto
}  // namespace quorvex
