#ifndef QUORVEX_TRELK_PEERTEXT_H
#define QUORVEX_TRELK_PEERTEXT_H

#include <string>

namespace quorvex {
namespace trelk {

// Text received from a peer as a log line may quote it: at most the first
// 256 bytes, control bytes escaped (so one line stays one record and no
// terminal sequence passes), followed by the number of bytes left out.
std::string peerText(const std::string& text);

}  // namespace trelk
}  // namespace quorvex

#endif
