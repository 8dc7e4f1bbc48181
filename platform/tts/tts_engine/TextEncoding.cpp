#include "TextEncoding.h"

#include <errno.h>
#include <iconv.h>
#include <locale.h>

#include <stdexcept>

namespace tts {

namespace {

// The length of the UTF-8 character whose first byte is c (1 for a byte
// that begins none).
size_t utf8Length(unsigned char c) {
    if (c >= 0xF0 && c <= 0xF4) return 4;
    if (c >= 0xE0) return c <= 0xEF ? 3 : 1;
    if (c >= 0xC2) return 2;
    return 1;
}

// The code point of the three-byte UTF-8 sequence at text[i], or 0.
unsigned threeByteAt(const std::string& text, size_t i) {
    if (i + 2 >= text.size()) return 0;
    const unsigned char a = text[i], b = text[i + 1], c = text[i + 2];
    if ((a & 0xF0) != 0xE0 || (b & 0xC0) != 0x80 || (c & 0xC0) != 0x80) return 0;
    return ((a & 0x0F) << 12) | ((b & 0x3F) << 6) | (c & 0x3F);
}

void putThreeBytes(unsigned code, std::string* out) {
    out->push_back(static_cast<char>(0xE0 | (code >> 12)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
}

// The text with its Hangul syllables composed as NFC composes them: a
// leading consonant (U+1100-1112) and a vowel (U+1161-1175) are the
// syllable, a trailing consonant (U+11A8-11C2) after either closes it.
// EUC-KR has the syllables only, not the letters they are written with.
std::string composed(const std::string& text) {
    const unsigned kSyllables = 0xAC00, kLeads = 0x1100, kVowels = 0x1161, kTails = 0x11A7;
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const unsigned lead = threeByteAt(text, i);
        const unsigned vowel = threeByteAt(text, i + 3);
        if (lead >= kLeads && lead < kLeads + 19 && vowel >= kVowels && vowel < kVowels + 21) {
            unsigned syllable = kSyllables + ((lead - kLeads) * 21 + (vowel - kVowels)) * 28;
            i += 6;
            const unsigned tail = threeByteAt(text, i);
            if (tail > kTails && tail < kTails + 28) {
                syllable += tail - kTails;
                i += 3;
            }
            putThreeBytes(syllable, &out);
            continue;
        }
        const unsigned tail = threeByteAt(text, i + 3);
        const bool openSyllable = lead >= kSyllables && lead <= 0xD7A3 && (lead - kSyllables) % 28 == 0;
        if (openSyllable && tail > kTails && tail < kTails + 28) {
            putThreeBytes(lead + tail - kTails, &out);
            i += 6;
            continue;
        }
        out.push_back(text[i++]);
    }
    return out;
}

// The ASCII letters a Latin letter with marks is written with (e for e
// acute, ss for sharp s), as the C.UTF-8 locale transliterates it; empty
// for any other character.
std::string latinLetters(const char* character, size_t length) {
    const unsigned char lead = static_cast<unsigned char>(*character);
    if (length != 2 || lead < 0xC3 || lead > 0xC9) return "";  // U+00C0-U+027F
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (utf8 == static_cast<locale_t>(nullptr)) return "";
    const locale_t previous = uselocale(utf8);
    iconv_t converter = iconv_open("ASCII//TRANSLIT", "UTF-8");
    std::string out;
    if (converter != reinterpret_cast<iconv_t>(-1)) {
        char buffer[16];
        char* to = buffer;
        size_t room = sizeof buffer;
        char* from = const_cast<char*>(character);
        size_t left = length;
        if (iconv(converter, &from, &left, &to, &room) != static_cast<size_t>(-1)) out.assign(buffer, to);
        iconv_close(converter);
    }
    uselocale(previous);
    for (const char c : out)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return "";
    return out;
}

}  // namespace

std::string utf8ToEucKr(const std::string& utf8) {
    const std::string text = composed(utf8);
    iconv_t converter = iconv_open("EUC-KR", "UTF-8");
    if (converter == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv has no UTF-8 to EUC-KR");
    std::string out;
    out.reserve(text.size());
    const char* in = text.data();
    size_t left = text.size();
    char buffer[4096];
    while (left > 0) {
        char* to = buffer;
        size_t room = sizeof buffer;
        char* from = const_cast<char*>(in);
        const size_t done = iconv(converter, &from, &left, &to, &room);
        out.append(buffer, static_cast<size_t>(to - buffer));
        in = from;
        if (done != static_cast<size_t>(-1) || errno == E2BIG) continue;
        // An unconvertible or broken character (EILSEQ), or one cut off at
        // the end (EINVAL): a blank in its place.
        size_t skip = utf8Length(static_cast<unsigned char>(*in));
        if (skip > left) skip = left;
        const std::string letters = latinLetters(in, skip);
        in += skip;
        left -= skip;
        out += letters.empty() ? " " : letters;
    }
    iconv_close(converter);
    return out;
}

}  // namespace tts
