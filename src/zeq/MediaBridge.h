#ifndef QUORVEX_ZEQ_MEDIABRIDGE_H
#define QUORVEX_ZEQ_MEDIABRIDGE_H

#include "ZvObject.h"

namespace quorvex {
namespace zeq {

// The script object "media" below the root; its properties and methods come
// with the media bridges.
class MediaBridge : public ZvObject {
public:
    MediaBridge() : ZvObject("media", nullptr, nullptr) {}

    // At hub shutdown: asks the media control, when there is one, to abort
    // its pending work. No media control is attached yet.
    void abort() {}
};

}  // namespace zeq
}  // namespace quorvex

#endif
