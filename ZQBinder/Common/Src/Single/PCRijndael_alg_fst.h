#ifndef ZQBINDER_PCRIJNDAEL_ALG_FST_H
#define ZQBINDER_PCRIJNDAEL_ALG_FST_H

#include <cstdint>

namespace QZR0400 {

// The AES block cipher in its table-driven form, without state of its own:
// key schedules and blocks are the caller's.
class PCRijndael_alg_fst {
public:
    // Room for the largest (256-bit) key's schedule.
    static const int MAX_SCHEDULE_WORDS = 60;

    // The number of rounds (10, 12, 14), or 0 for another key size.
    static int rijndaelKeySetupEnc(uint32_t* schedule, const uint8_t* key, int keyBits);
    // The encryption schedule in reverse round order, inner round keys run
    // through the inverse MixColumns.
    static int rijndaelKeySetupDec(uint32_t* schedule, const uint8_t* key, int keyBits);
    static void rijndaelEncrypt(const uint32_t* schedule, int rounds, const uint8_t in[16], uint8_t out[16]);
    static void rijndaelDecrypt(const uint32_t* schedule, int rounds, const uint8_t in[16], uint8_t out[16]);
};

}  // namespace QZR0400

#endif
