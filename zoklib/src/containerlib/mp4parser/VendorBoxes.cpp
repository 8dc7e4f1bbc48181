#include "VendorBoxes.h"

namespace quorvex {
namespace containerlib {
namespace mp4parser {

bool QuorvexHeaderBox::readSpecifics(Reader& reader, Context& context) {
    reader.readBits(fileSize, 64);
    reader.readBits(timescale, 64);
    reader.readBits(duration, 64);
    reader.readBits(offsetToFirstMoof_, 64);
    reader.readBits(headerValue5, 64);
    if (!reader.good() || timescale == 0) return false;
    context.quorvexHeader(fileSize, timescale, duration, offsetToFirstMoof_, headerValue5);
    return true;
}

bool QuorvexIndexBox::readSpecifics(Reader& reader, Context& context) {
    return readBoxes(context, childHandlers(), children_, reader);
}

bool QuorvexTrackIndexBox::readSpecifics(Reader& reader, Context& context) {
    return readHookedChildren(context, &Context::trackIndexBoxBegin, &Context::trackIndexBoxEnd, *this,
                              childHandlers(), children_, reader, [&] {
                                  if (!reader.readBits(timescale_, 64) || timescale_ == 0) return false;
                                  context.currentTrackIndex->timescale = timescale_;
                                  return true;
                              });
}

void QuorvexTrackIndexBox::dumpSpecifics(Dumper& dumper) const {
    dumper.field("timescale_", timescale_);
    dumpBoxList(children_, dumper);
}

}  // namespace mp4parser
}  // namespace containerlib
}  // namespace quorvex
