#ifndef QUORVEX_ZEQ_PLAYERBRIDGE_H
#define QUORVEX_ZEQ_PLAYERBRIDGE_H

#include "ZvObject.h"

namespace quorvex {
namespace zeq {

// The script object "player" below the root; its properties and methods come
// with the media bridges.
class PlayerBridge : public ZvObject {
public:
    PlayerBridge() : ZvObject("player", nullptr, nullptr) {}
};

}  // namespace zeq
}  // namespace quorvex

#endif
