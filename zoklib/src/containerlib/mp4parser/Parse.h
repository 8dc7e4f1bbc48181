#ifndef QUORVEX_MP4PARSER_PARSE_H
#define QUORVEX_MP4PARSER_PARSE_H

#include <cstddef>
#include <cstdint>

#include "Box.h"
#include "ByteStream.h"
#include "Context.h"
#include "Reader.h"

namespace quorvex {
namespace containerlib {
namespace mp4parser {

// The parse entry points. Each reads top-level boxes into boxes and the
// context until its input ends; the caller judges the context's status.
// Complete input also ends with status 2 (the loop tries one more header)
// unless a hook stopped the parse first; the playback device's hooks return 1
// when they have what they need.

// ftyp, moov, mdat, moof and the service's header and index boxes.
void parseFile(BoxList& boxes, Context& context, const uint8_t* data, size_t size);
void parseFile(BoxList& boxes, Context& context, Reader& reader);
// One stream header: exactly one moov.
void parseHeaderBoxes(BoxList& boxes, Context& context, const uint8_t* data, size_t size);
void parseHeaderBoxes(BoxList& boxes, Context& context, Reader& reader);
// Movie fragments.
void parseFragmentBoxes(BoxList& boxes, Context& context, const uint8_t* data, size_t size);
void parseFragmentBoxes(BoxList& boxes, Context& context, ByteStream& stream);
void parseFragmentBoxes(BoxList& boxes, Context& context, Reader& reader);
// The service's header box, and its index box.
void parseQuorvexHeaderBox(BoxList& boxes, Context& context, const uint8_t* data, size_t size);
void parseQuorvexHeaderBox(BoxList& boxes, Context& context, Reader& reader);
void parseQuorvexIndexBox(BoxList& boxes, Context& context, const uint8_t* data, size_t size);
void parseQuorvexIndexBox(BoxList& boxes, Context& context, Reader& reader);

// Reads one box header from the stream (consuming it) and answers whether it
// is a "moof"; boxSize gets the size read (0 for a size field of 0).
bool isMovieFragmentNext(ByteStream& stream, uint64_t& boxSize);

// Dumps the list to standard output.
void dumpBoxes(const BoxList& boxes);

}  // namespace mp4parser
}  // namespace containerlib
}  // namespace quorvex

#endif
