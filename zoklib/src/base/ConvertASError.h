#ifndef QUORVEX_BASE_CONVERTASERROR_H
#define QUORVEX_BASE_CONVERTASERROR_H

#include "ZVErr.h"

namespace quorvex {

// The runtime error that stands for a streaming engine's result code, with
// the streaming code kept beneath it as an ASError detail so that error
// texts still show it. 0 gives a plain OK value; a code the conversion does
// not know gives ZVErr_Bad with a warning.
ZVErr convertASError(int asErrorCode);

}  // namespace quorvex

#endif
