#ifndef QUORVEX_ZEQ_AUDIOBRIDGE_H
#define QUORVEX_ZEQ_AUDIOBRIDGE_H

#include "ZvObject.h"

namespace quorvex {
namespace zeq {

// The script object "audio" below the root; its properties and methods come
// with the media bridges.
class AudioBridge : public ZvObject {
public:
    AudioBridge() : ZvObject("audio", nullptr, nullptr) {}
};

}  // namespace zeq
}  // namespace quorvex

#endif
