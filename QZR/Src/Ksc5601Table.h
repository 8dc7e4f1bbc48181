#ifndef QZR_KSC5601TABLE_H
#define QZR_KSC5601TABLE_H

// KS X 1001 to Unicode, indexed by (first byte - 0xA1) * 94 + (second byte
// - 0xA1) over rows 0xA1..0xFD and the first cell of row 0xFE; 0 where a
// cell holds no character.
constexpr int kKsc5601TableSize = 8743;
extern const unsigned short kKsc5601Table[kKsc5601TableSize];

#endif
