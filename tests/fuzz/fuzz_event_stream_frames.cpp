// The reading of a hub's event stream by a process without a hub: the
// frames found in the bytes as they arrive in pieces (the first byte
// chooses the piece sizes) are a prefix of those in the whole text, all of
// them when no unended frame outgrew its bound, and that bound holds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "EventStreamSplitter.h"

using quorvex::application::http::EventStreamSplitter;

namespace {

constexpr size_t kBound = 256;

// The frames of a whole text, cut the plain way.
std::vector<std::string> wholeFrames(const std::string& text) {
    std::vector<std::string> frames;
    size_t start = 0;
    size_t end;
    while ((end = text.find("\r\n\r\n", start)) != std::string::npos) {
        const std::string frame = text.substr(start, end - start);
        frames.push_back(frame.size() > 5 ? frame.substr(5) : std::string());
        start = end + 4;
    }
    return frames;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t piece = 1 + data[0] % 19;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::vector<std::string> expected = wholeFrames(text);

    EventStreamSplitter splitter(kBound);
    std::vector<std::string> frames;
    bool ok = true;
    for (size_t at = 0; at < text.size() && ok; at += piece) {
        const size_t n = text.size() - at < piece ? text.size() - at : piece;
        ok = splitter.take(text.data() + at, n, [&frames](std::string frame) {
            frames.push_back(std::move(frame));
            return true;
        });
    }
    if (frames.size() > expected.size()) __builtin_trap();
    for (size_t i = 0; i < frames.size(); ++i)
        if (frames[i] != expected[i]) __builtin_trap();
    if (ok && frames.size() != expected.size()) __builtin_trap();
    // What waits for its end is the text after the last frame.
    const size_t last = text.rfind("\r\n\r\n");
    const size_t unended = last == std::string::npos ? text.size() : text.size() - last - 4;
    if (ok && unended > kBound) __builtin_trap();
    return 0;
}
