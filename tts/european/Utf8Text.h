// Text as flite may read it: flite takes a UTF-8 letter's length from its
// first byte and reads on, so a cut or false sequence would take it past the
// text's end.
#ifndef EUROFRONT_UTF8_TEXT_H
#define EUROFRONT_UTF8_TEXT_H

namespace eurofront {

// Replaces every byte that is not part of a well-formed UTF-8 sequence
// (RFC 3629: no overlong forms, no surrogates, nothing above U+10FFFF) with
// '?'. Well-formed text is unchanged.
void replace_false_utf8(char* text);

// Writes the full-width digits and letters of a UTF-8 text (U+FF10-FF19,
// U+FF21-FF3A, U+FF41-FF5A) as the ASCII ones, and a full-width comma,
// full stop, colon, slash, hyphen or tilde between two digits likewise
// (１，５００ as 1,500), in place: a pack reads them as it reads those,
// not as characters it has no rule for.
void fold_full_width(char* text);

}  // namespace eurofront

#endif
