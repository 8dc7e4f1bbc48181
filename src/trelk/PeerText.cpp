#include "PeerText.h"

#include "LogBridge.h"

namespace quorvex {
namespace trelk {

std::string peerText(const std::string& text) {
    const size_t kQuoted = 256;
    if (text.size() <= kQuoted) return zeq::LogBridge::escapeControls(text);
    return zeq::LogBridge::escapeControls(text.substr(0, kQuoted)) + "... (" +
           std::to_string(text.size() - kQuoted) + " more bytes)";
}

}  // namespace trelk
}  // namespace quorvex
