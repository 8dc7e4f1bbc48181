#include "PCWString.h"

#include "Ksc5601Table.h"
#include "PCError.h"
#include "PCErrorNumber.h"

const PCWString::PTCharacterScheme PCWString::SCHEME_DEFAULT;
const PCWString::PTCharacterScheme PCWString::SCHEME_UTF8;
const PCWString::PTCharacterScheme PCWString::SCHEME_KSC5601;
const PCWString::PTCharacterScheme PCWString::SCHEME_LATIN1;

namespace {

// The unit a source character stands for: 16-bit units as they are, bytes
// (Latin-1) unsigned.
inline unsigned short Unit(unsigned short c) {
    return c;
}
inline unsigned short Unit(char c) {
    return static_cast<unsigned char>(c);
}

template <typename Source>
unsigned int LengthOf(const Source* text) {
    unsigned int n = 0;
    while (text[n]) ++n;
    return n;
}

template <typename Source>
unsigned short* CopyUnits(unsigned short* to, const Source* from) {
    do {
        *to = Unit(*from++);
    } while (*to++);
    return to;
}

template <typename Source>
unsigned short* CopyUnits(unsigned short* to, const Source* from, unsigned int n) {
    unsigned int i = 0;
    for (; i < n; ++i) {
        to[i] = Unit(from[i]);
        if (!to[i]) break;
    }
    if (i == n) return to + n;
    unsigned short* after = to + i + 1;
    for (unsigned int fill = i + 1; fill < n; ++fill) to[fill] = 0;
    return after;
}

template <typename Source>
unsigned short* AppendUnits(unsigned short* to, const Source* from, unsigned int n) {
    unsigned short* end = to + LengthOf(to);
    for (unsigned int i = 0; i < n; ++i) {
        end[i] = Unit(from[i]);
        if (!end[i]) return end + i + 1;
    }
    end[n] = 0;
    return end + n;
}

template <typename Source>
int DiffUnits(const unsigned short* a, const Source* b, unsigned long n) {
    for (unsigned long i = 0; i < n; ++i) {
        const unsigned short x = a[i], y = Unit(b[i]);
        if (x != y) return x < y ? -1 : 1;
        if (!x) return 0;
    }
    return 0;
}

const unsigned long kUnbounded = ~0UL;

inline bool Continuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// One strictly formed UTF-8 character of at most three bytes at text; its
// length, or 0 when the bytes are no such character.
int DecodeUtf8(const unsigned char* text, unsigned short* unit) {
    const unsigned char lead = text[0];
    if (lead < 0x80) {
        *unit = lead;
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        if (!Continuation(text[1])) return 0;
        *unit = static_cast<unsigned short>(((lead & 0x1F) << 6) | (text[1] & 0x3F));
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        const unsigned char second = text[1];
        if (!Continuation(second)) return 0;
        if (lead == 0xE0 && second < 0xA0) return 0;  // overlong
        if (lead == 0xED && second > 0x9F) return 0;  // surrogate
        if (!Continuation(text[2])) return 0;
        *unit =
            static_cast<unsigned short>(((lead & 0x0F) << 12) | ((second & 0x3F) << 6) | (text[2] & 0x3F));
        return 3;
    }
    return 0;
}

// EUC-KR's single bytes: ASCII and the C1 controls, each its own unit.
const unsigned kKscSingleEnd = 0xA0;
// The won sign has no cell of its own: KS X 1001's (A3 DC) is the
// fullwidth one, as in glibc's converter.
const unsigned short kWonSign = 0x20A9, kFullwidthWonSign = 0xFFE6;

// One EUC-KR character at text; its length, or 0 when the text ends inside
// it. A pair outside the table gives the unit 0.
int DecodeKsc(const unsigned char* text, unsigned short* unit) {
    const unsigned char first = text[0];
    if (first < kKscSingleEnd) {
        *unit = first;
        return 1;
    }
    const unsigned char second = text[1];
    if (!second) return 0;
    *unit = 0;
    if (first >= 0xA1 && second >= 0xA1 && second <= 0xFE) {
        const int index = (first - 0xA1) * 94 + (second - 0xA1);
        if (index < kKsc5601TableSize) *unit = kKsc5601Table[index];
    }
    return 2;
}

int KscIndexOf(unsigned short unit) {
    for (int index = 0; index < kKsc5601TableSize; ++index)
        if (kKsc5601Table[index] == unit) return index;
    return -1;
}

bool ValidScheme(PCWString::PTCharacterScheme scheme) {
    if (scheme >= PCWString::SCHEME_DEFAULT && scheme <= PCWString::SCHEME_LATIN1) return true;
    PCError::Set(PCErrorNumber::ERROR_INVALID_ARG, 0);
    return false;
}

}  // namespace

unsigned short* PCWString::Concate(unsigned short* to, const unsigned short* from) {
    return CopyUnits(to + LengthOf(to), from);
}

unsigned short* PCWString::Concate(unsigned short* to, const unsigned short* from, unsigned int n) {
    return AppendUnits(to, from, n);
}

int PCWString::Diff(const unsigned short* a, const unsigned short* b) {
    return DiffUnits(a, b, kUnbounded);
}

int PCWString::Diff(const unsigned short* a, const unsigned short* b, unsigned int n) {
    return DiffUnits(a, b, n);
}

unsigned short* PCWString::Copy(unsigned short* to, const unsigned short* from) {
    return CopyUnits(to, from);
}

unsigned short* PCWString::Copy(unsigned short* to, const unsigned short* from, unsigned int n) {
    return CopyUnits(to, from, n);
}

unsigned int PCWString::Length(const unsigned short* text) {
    return LengthOf(text);
}

unsigned short* PCWString::Char(const unsigned short* text, unsigned short c) {
    for (; *text; ++text)
        if (*text == c) return const_cast<unsigned short*>(text);
    return nullptr;
}

unsigned short* PCWString::Concate(unsigned short* to, const char* from, PTCharacterScheme scheme) {
    return scheme == SCHEME_LATIN1 ? CopyUnits(to + LengthOf(to), from) : to;
}

unsigned short* PCWString::Concate(unsigned short* to, const char* from, unsigned int n,
                                   PTCharacterScheme scheme) {
    return scheme == SCHEME_LATIN1 ? AppendUnits(to, from, n) : to;
}

int PCWString::Diff(const unsigned short* a, const char* b, PTCharacterScheme scheme) {
    return scheme == SCHEME_LATIN1 ? DiffUnits(a, b, kUnbounded) : 1;
}

int PCWString::Diff(const unsigned short* a, const char* b, unsigned int n, PTCharacterScheme scheme) {
    return scheme == SCHEME_LATIN1 ? DiffUnits(a, b, n) : 1;
}

unsigned short* PCWString::Copy(unsigned short* to, const char* from, PTCharacterScheme scheme) {
    return scheme == SCHEME_LATIN1 ? CopyUnits(to, from) : to;
}

unsigned short* PCWString::Copy(unsigned short* to, const char* from, unsigned int n,
                                PTCharacterScheme scheme) {
    return scheme == SCHEME_LATIN1 ? CopyUnits(to, from, n) : to;
}

unsigned int PCWString::Length(const char* text, PTCharacterScheme scheme) {
    return scheme == SCHEME_LATIN1 ? LengthOf(text) : 0;
}

int PCWString::Convert(unsigned short* to, const char* from, int capacity, PTCharacterScheme scheme,
                       int* count) {
    if (!ValidScheme(scheme)) return 0;
    int written = 0;
    if (from && capacity > 0) {
        const unsigned char* text = reinterpret_cast<const unsigned char*>(from);
        while (written < capacity) {
            unsigned short unit = *text;
            int length = *text ? 1 : 0;
            if (length && scheme == SCHEME_UTF8)
                length = DecodeUtf8(text, &unit);
            else if (length && scheme == SCHEME_KSC5601)
                length = DecodeKsc(text, &unit);
            if (!length) {  // the end of the text, or where it stops being well formed
                to[written++] = 0;
                break;
            }
            to[written++] = unit;
            text += length;
        }
    }
    if (count) *count = written;
    return 1;
}

int PCWString::Convert(char* to, const unsigned short* from, int capacity, PTCharacterScheme scheme,
                       int* count) {
    if (!ValidScheme(scheme)) return 0;
    int written = 0;
    bool terminated = false;
    if (from && capacity > 0) {
        unsigned char* out = reinterpret_cast<unsigned char*>(to);
        for (; *from; ++from) {
            const unsigned short unit = *from;
            unsigned char bytes[3];
            int length;
            if (scheme == SCHEME_LATIN1) {
                bytes[0] = static_cast<unsigned char>(unit);
                length = 1;
            } else if (scheme == SCHEME_KSC5601) {
                if (unit < kKscSingleEnd) {
                    bytes[0] = static_cast<unsigned char>(unit);
                    length = 1;
                } else {
                    const int index = KscIndexOf(unit == kWonSign ? kFullwidthWonSign : unit);
                    bytes[0] = static_cast<unsigned char>(index < 0 ? 0xA1 : 0xA1 + index / 94);
                    bytes[1] = static_cast<unsigned char>(index < 0 ? 0xA1 : 0xA1 + index % 94);
                    length = 2;
                }
            } else if (unit < 0x80) {
                bytes[0] = static_cast<unsigned char>(unit);
                length = 1;
            } else if (unit < 0x800) {
                bytes[0] = static_cast<unsigned char>(0xC0 | (unit >> 6));
                bytes[1] = static_cast<unsigned char>(0x80 | (unit & 0x3F));
                length = 2;
            } else if (unit >= 0xD800 && unit <= 0xDFFF) {
                length = 0;  // a surrogate has no UTF-8 form of its own
            } else {
                bytes[0] = static_cast<unsigned char>(0xE0 | (unit >> 12));
                bytes[1] = static_cast<unsigned char>(0x80 | ((unit >> 6) & 0x3F));
                bytes[2] = static_cast<unsigned char>(0x80 | (unit & 0x3F));
                length = 3;
            }
            if (length == 0 || written + length > capacity) {
                // UTF-8 closes the text it could not finish; EUC-KR does not.
                if (scheme != SCHEME_KSC5601 && written < capacity) out[written] = 0;
                terminated = true;
                break;
            }
            for (int i = 0; i < length; ++i) out[written++] = bytes[i];
        }
        if (!terminated && written < capacity) {
            out[written] = 0;
            if (scheme == SCHEME_LATIN1 || scheme == SCHEME_KSC5601) ++written;
        }
    }
    if (count) *count = written;
    return 1;
}
