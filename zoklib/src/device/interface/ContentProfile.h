#ifndef QUORVEX_DEVICE_CONTENTPROFILE_H
#define QUORVEX_DEVICE_CONTENTPROFILE_H

#include <cstdint>

namespace quorvex {

// One way of delivering a stream (protection, codec, packaging) as a number:
// video 1 to 20, audio 0x6001 to 0x600B, timed text 0xC001 and 0xC002; -1
// stands for a name that no table knows.
typedef int32_t ContentProfile;

}  // namespace quorvex

#endif
