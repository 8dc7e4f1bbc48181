#pragma once

#include <stdint.h>

// The Johab codes (bit 15 set; initial, medial and final index in bits
// 14-10, 9-5 and 4-0) of the 2,350 KS X 1001 Hangul syllables in code order
// and of the 51 compatibility jamo 0xA4A1-0xA4D3.
extern const uint32_t johab_syllables_kr[2350];
extern const uint32_t johab_jamo_kr[51];

// Index to letter byte per slot: "0" at the fill index, 0xFF where the
// index names no letter.
extern const unsigned char mycode_initial_kr[32];
extern const unsigned char mycode_medial_kr[32];
extern const unsigned char mycode_final_kr[32];

// Letter byte to index per slot ("0" to the fill index), 0 for bytes that
// are no letter of that slot.
extern const unsigned char initial_index_kr[256];
extern const unsigned char medial_index_kr[256];
extern const unsigned char final_index_kr[256];
