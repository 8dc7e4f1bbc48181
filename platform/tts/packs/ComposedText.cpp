#include "ComposedText.h"

#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include "eurofront.h"

namespace {

bool is_ascii(const char* text) {
    for (const char* c = text; *c; ++c)
        if (static_cast<unsigned char>(*c) >= 0x80) return false;
    return true;
}

// Runs an ICU conversion, convert(out, capacity, error) returning the
// length of its result, first without room, which gives that length, then
// into a buffer of it (flite's allocation, with room for a terminator);
// none on failure.
template <typename Unit, typename Convert>
Unit* converted(Convert convert, int32_t* length) {
    UErrorCode error = U_ZERO_ERROR;
    const int32_t needed = convert(nullptr, 0, &error);
    if (error != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(error)) return nullptr;
    Unit* out = cst_alloc(Unit, needed + 1);
    error = U_ZERO_ERROR;
    convert(out, needed + 1, &error);
    if (U_FAILURE(error)) {
        cst_free(out);
        return nullptr;
    }
    *length = needed;
    return out;
}

}  // namespace

char* composed_text(const char* text) {
    // ASCII is composed.
    if (is_ascii(text)) return nullptr;
    UErrorCode error = U_ZERO_ERROR;
    const UNormalizer2* nfc = unorm2_getNFCInstance(&error);
    if (U_FAILURE(error)) return nullptr;
    int32_t length = 0;
    UChar* utf16 = converted<UChar>(
        [text](UChar* out, int32_t capacity, UErrorCode* e) {
            int32_t n = 0;
            u_strFromUTF8(out, capacity, &n, text, -1, e);
            return n;
        },
        &length);
    if (!utf16) return nullptr;
    char* result = nullptr;
    error = U_ZERO_ERROR;
    if (!unorm2_isNormalized(nfc, utf16, length, &error) && U_SUCCESS(error)) {
        int32_t composed_length = 0;
        UChar* composed = converted<UChar>(
            [&](UChar* out, int32_t capacity, UErrorCode* e) {
                return unorm2_normalize(nfc, utf16, length, out, capacity, e);
            },
            &composed_length);
        if (composed) {
            int32_t bytes = 0;
            result = converted<char>(
                [&](char* out, int32_t capacity, UErrorCode* e) {
                    int32_t n = 0;
                    u_strToUTF8(out, capacity, &n, composed, composed_length, e);
                    return n;
                },
                &bytes);
            cst_free(composed);
        }
    }
    cst_free(utf16);
    return result;
}
