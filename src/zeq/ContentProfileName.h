#ifndef QUORVEX_ZEQ_CONTENTPROFILENAME_H
#define QUORVEX_ZEQ_CONTENTPROFILENAME_H

#include <string>

#include "ContentProfile.h"

namespace quorvex {
namespace zeq {

// The name of a content profile, as the control protocol writes it; empty
// for a value without a name (0 included). Any thread.
std::string contentProfileName(ContentProfile profile);

}  // namespace zeq
}  // namespace quorvex

#endif
