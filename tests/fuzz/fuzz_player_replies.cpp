// Feeds arbitrary bytes to everything that reads what the TV player plug-in
// sends back: the queue-depth and position replies, the event parameters
// and error numbers, the plug-in link's framing, and (from the same bytes)
// subsample maps. Nothing may crash; a reply taken as a number is a whole
// non-negative decimal; a map text that is accepted adds up to the sample.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ESPlayerEmpNative.h"
#include "Ex2LegacyEMPPlayer.h"
#include "QoxWire.h"

using namespace quorvex::device::esplayer;

namespace {

class NullCallback : public IESPlayerCallback {
public:
    Status getNextMediaSample(ISampleWriter&) override { return OK; }
    Status getNextMediaSampleSize(uint32_t&, uint32_t) override { return OK; }
    Status getNextMediaSampleDTS(int64_t&, int64_t&) override { return OK; }
    void readyForPlaybackStart() override {}
    void updatePlaybackPosition(int64_t&) override {}
    void reportUnderflow() override {}
    bool isUnderflowReported() override { return false; }
    void reportEndOfStream() override {}
    bool isEndOfStreamReported() override { return false; }
    void reportError(int32_t category, uint64_t, const std::string&) override {
        if (category != 4 && category != 5 && category != 6 && category != 8 && category != 12) std::abort();
    }
    void updateDecodingStatistics(int32_t, int32_t, int32_t, int32_t) override {}
    void updateRenderingStatistics(int32_t, int32_t, int32_t) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    int32_t count = -1;
    if (ESPlayerEmpNative::parseCountReply(text, count) && count < 0) std::abort();
    int64_t position = -1;
    if (ESPlayerEmpNative::parsePositionReply(text, position) && position < 0) std::abort();

    static NullCallback callback;
    static qox::Ex2LegacyEMPPlayer connection;
    connection.setCallback(&callback);
    for (int type : {300033, 300034, 300035, 300036}) connection.OnEvent(type, text, text);

    std::vector<std::string> fields;
    if (qox::wire::decodeFields(text, fields) && qox::wire::encodeFields(fields) != text) std::abort();

    if (size >= 4) {
        uint32_t sampleSize;
        std::memcpy(&sampleSize, data, 4);
        std::vector<uint32_t> map((size - 4) / 4);
        if (!map.empty()) std::memcpy(map.data(), data + 4, map.size() * 4);
        std::string out;
        if (ESPlayerEmpNative::t_CreateStrSubData(out, map, sampleSize)) {
            if (out.size() % 8 != 0) std::abort();
            uint64_t total = 0;
            for (size_t at = 0; at < out.size(); at += 4) {
                uint32_t word;
                std::memcpy(&word, out.data() + at, 4);
                total += word;
            }
            if (total != sampleSize) std::abort();
        }
    }
    return 0;
}
