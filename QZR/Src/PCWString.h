#ifndef QZR_PCWSTRING_H
#define QZR_PCWSTRING_H

// 16-bit text (one unit per character, a 0 unit ends it, compared unsigned)
// and its conversion from and to 8-bit text in four schemes.
class PCWString {
public:
    typedef int PTCharacterScheme;
    static const PTCharacterScheme SCHEME_DEFAULT = 0;  // bytes as units; UTF-8 back
    static const PTCharacterScheme SCHEME_UTF8 = 1;
    static const PTCharacterScheme SCHEME_KSC5601 = 2;  // EUC-KR (KS X 1001)
    static const PTCharacterScheme SCHEME_LATIN1 = 3;

    // Appends from with its terminator; the position after that terminator.
    static unsigned short* Concate(unsigned short* to, const unsigned short* from);
    // Appends at most n units: the position after from's terminator when it
    // ended within them, else the position of the terminator written after
    // the n units.
    static unsigned short* Concate(unsigned short* to, const unsigned short* from, unsigned int n);
    // -1, 0 or 1 by the first differing unit.
    static int Diff(const unsigned short* a, const unsigned short* b);
    static int Diff(const unsigned short* a, const unsigned short* b, unsigned int n);
    // Copies from with its terminator; the position after the terminator.
    static unsigned short* Copy(unsigned short* to, const unsigned short* from);
    // Copies at most n units, filling the rest of them with 0; the position
    // after the last unit copied from from (its terminator included).
    static unsigned short* Copy(unsigned short* to, const unsigned short* from, unsigned int n);
    static unsigned int Length(const unsigned short* text);
    // The first unit equal to c; null when the terminator comes first.
    static unsigned short* Char(const unsigned short* text, unsigned short c);

    // With an 8-bit source these act only for SCHEME_LATIN1 (a byte is the
    // unit of its value): the others write nothing and return to (1 for
    // Diff, 0 for Length).
    static unsigned short* Concate(unsigned short* to, const char* from, PTCharacterScheme scheme);
    static unsigned short* Concate(unsigned short* to, const char* from, unsigned int n,
                                   PTCharacterScheme scheme);
    static int Diff(const unsigned short* a, const char* b, PTCharacterScheme scheme);
    static int Diff(const unsigned short* a, const char* b, unsigned int n, PTCharacterScheme scheme);
    static unsigned short* Copy(unsigned short* to, const char* from, PTCharacterScheme scheme);
    static unsigned short* Copy(unsigned short* to, const char* from, unsigned int n,
                                PTCharacterScheme scheme);
    static unsigned int Length(const char* text, PTCharacterScheme scheme);

    // 8-bit to 16-bit text in at most capacity units; count gets the units
    // written, the terminator included when there was room for it. Malformed
    // UTF-8 (overlong, surrogate, truncated or stray bytes) ends the text.
    // 0 with ERROR_INVALID_ARG for a scheme outside 0..3, else 1.
    static int Convert(unsigned short* to, const char* from, int capacity, PTCharacterScheme scheme,
                       int* count);
    // 16-bit to 8-bit text in at most capacity bytes. UTF-8: count is the
    // bytes of characters; a character that does not fit, or a surrogate,
    // ends the text. Latin-1 and EUC-KR: count includes the terminator.
    // EUC-KR as glibc converts it: ASCII and the C1 controls are one byte
    // each, the won sign U+20A9 the fullwidth one's cell, a unit without a
    // cell A1 A1 (and such a pair of bytes reads as the unit 0).
    static int Convert(char* to, const unsigned short* from, int capacity, PTCharacterScheme scheme,
                       int* count);
};

#endif
