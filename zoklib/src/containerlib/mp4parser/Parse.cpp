#include "Parse.h"

#include <algorithm>

#include "FragmentBoxes.h"
#include "MovieBoxes.h"
#include "VendorBoxes.h"

namespace quorvex {
namespace containerlib {
namespace mp4parser {

namespace {
const BoxReadHandlerList& fileHandlers() {
    static const BoxReadHandlerList list = {
        standard<FileTypeBox>(EXACTLY_ONE),
        standard<MovieBox>(EXACTLY_ONE),
        standard<MediaDataBox>(ANY_NUMBER),
        standard<MovieFragmentBox>(ANY_NUMBER),
        handler<ExtendedBoxReadHandler, QuorvexHeaderBox>(AT_MOST_ONE),
        handler<ExtendedBoxReadHandler, QuorvexIndexBox>(AT_MOST_ONE),
    };
    return list;
}

const BoxReadHandlerList& headerHandlers() {
    static const BoxReadHandlerList list = {standard<MovieBox>(EXACTLY_ONE)};
    return list;
}

const BoxReadHandlerList& fragmentHandlers() {
    static const BoxReadHandlerList list = {standard<MovieFragmentBox>(ANY_NUMBER)};
    return list;
}

const BoxReadHandlerList& vendorHeaderHandlers() {
    static const BoxReadHandlerList list = {handler<ExtendedBoxReadHandler, QuorvexHeaderBox>(AT_MOST_ONE)};
    return list;
}

const BoxReadHandlerList& vendorIndexHandlers() {
    static const BoxReadHandlerList list = {handler<ExtendedBoxReadHandler, QuorvexIndexBox>(AT_MOST_ONE)};
    return list;
}

void parseMemory(const BoxReadHandlerList& handlers, BoxList& boxes, Context& context, const uint8_t* data,
                 size_t size) {
    // The memory stream counts in 32 bits; longer input is read up to there.
    MemByteStream stream(data, static_cast<uint32_t>(std::min<size_t>(size, 0xFFFFFFFEu)));
    Reader reader(&stream, Reader::UNBOUNDED);
    readBoxes(context, handlers, boxes, reader);
}
}  // namespace

void parseFile(BoxList& boxes, Context& context, const uint8_t* data, size_t size) {
    parseMemory(fileHandlers(), boxes, context, data, size);
}
void parseFile(BoxList& boxes, Context& context, Reader& reader) {
    readBoxes(context, fileHandlers(), boxes, reader);
}

void parseHeaderBoxes(BoxList& boxes, Context& context, const uint8_t* data, size_t size) {
    parseMemory(headerHandlers(), boxes, context, data, size);
}
void parseHeaderBoxes(BoxList& boxes, Context& context, Reader& reader) {
    readBoxes(context, headerHandlers(), boxes, reader);
}

void parseFragmentBoxes(BoxList& boxes, Context& context, const uint8_t* data, size_t size) {
    parseMemory(fragmentHandlers(), boxes, context, data, size);
}
void parseFragmentBoxes(BoxList& boxes, Context& context, ByteStream& stream) {
    Reader reader(&stream, Reader::UNBOUNDED);
    readBoxes(context, fragmentHandlers(), boxes, reader);
}
void parseFragmentBoxes(BoxList& boxes, Context& context, Reader& reader) {
    readBoxes(context, fragmentHandlers(), boxes, reader);
}

void parseQuorvexHeaderBox(BoxList& boxes, Context& context, const uint8_t* data, size_t size) {
    parseMemory(vendorHeaderHandlers(), boxes, context, data, size);
}
void parseQuorvexHeaderBox(BoxList& boxes, Context& context, Reader& reader) {
    readBoxes(context, vendorHeaderHandlers(), boxes, reader);
}

void parseQuorvexIndexBox(BoxList& boxes, Context& context, const uint8_t* data, size_t size) {
    parseMemory(vendorIndexHandlers(), boxes, context, data, size);
}
void parseQuorvexIndexBox(BoxList& boxes, Context& context, Reader& reader) {
    readBoxes(context, vendorIndexHandlers(), boxes, reader);
}

bool isMovieFragmentNext(ByteStream& stream, uint64_t& boxSize) {
    Reader reader(&stream, Reader::UNBOUNDED);
    uint32_t size = 0, type = 0;
    reader.readBits(size, 32);
    reader.readBits(type, 32);
    if (!reader.good()) return false;
    boxSize = size;
    if (size == 1 && !reader.readBits(boxSize, 64)) return false;
    return type == boxtype::MOOF;
}

void dumpBoxes(const BoxList& boxes) {
    ConsoleDumper dumper;
    dumpBoxList(boxes, dumper);
}

}  // namespace mp4parser
}  // namespace containerlib
}  // namespace quorvex
