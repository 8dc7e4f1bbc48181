#ifndef QUORVEX_ZEQ_CONTENTPROFILES_H
#define QUORVEX_ZEQ_CONTENTPROFILES_H

#include <cstdint>
#include <string>

#include "ContentProfile.h"
#include "ScaledTime.h"
#include "Variant.h"

// Conversions the media bridges share: content-profile names and codes, the
// MIME type and codecs text of a profile, the script's video-type words and
// times as the script sees them. Every one reads the runtime's one
// content-profile table; all are pure and safe on any thread.

namespace quorvex {

// The code of a content-profile name: exact, case-sensitive; -1 for a name
// the table does not list.
ContentProfile contentProfileFromName(const std::string& name);
// The same table without the names of codes 1 to 7 (those give -1): the
// second half of contentProfileFromName, which callers use.
ContentProfile laterContentProfileFromName(const std::string& name);
// The name of a code; empty for a code without one (0 included).
std::string contentProfileToName(ContentProfile profile);
// The MIME type text of a code; empty for an unknown code.
std::string profileToMimeType(ContentProfile profile);
// The codecs text of a code (RFC 6381, or the timed-text format name); empty
// for an unknown code.
std::string profileToCodecs(int32_t contentProfile);

namespace zeq {

// The script's video-type word: "3D" 1, "2D" and "default" 0, anything else
// (other cases included) -1.
int32_t videoTypeFromString(const std::string& text);

// A time as the script receives it: milliseconds as a 64-bit integer
// holding a value saturated at the 32-bit limits, or null for a time that is
// not valid.
base::Variant scriptTime(const ScaledTime& time);

}  // namespace zeq
}  // namespace quorvex

#endif
