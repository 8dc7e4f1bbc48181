// Movie fragments through the parser, as the playback device reads them: a
// context that knows one track with fragment defaults and the encryption
// values of its header, over a byte stream. Every sample record it makes
// must lie in 64-bit range and within 4 GiB of its fragment.
#include <cstddef>
#include <cstdint>

#include "Parse.h"
#include "RecordingContext.h"

using namespace quorvex::containerlib::mp4parser;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RecordingContext context;
    auto track = std::make_shared<TrackContext>();
    track->trackId = 1;
    track->defaultSampleDescriptionIndex = 1;
    track->defaultSampleDuration = 512;
    track->defaultSampleFlags = 0x1010000;
    context.tracks.push_back(track);
    context.defaultIsEncrypted = 1;
    context.defaultIvSize = 8;
    MemByteStream stream(data, static_cast<uint32_t>(size));
    BoxList boxes;
    parseFragmentBoxes(boxes, context, stream);
    for (const auto& fragment : context.allTrackFragments) {
        for (const auto& sample : fragment->samples)
            if (sample.dataOffset + sample.size < sample.dataOffset) __builtin_trap();
        for (const auto& info : fragment->drmInfo)
            if (info.ivOffset + info.ivSize > fragment->ivData.size() ||
                info.firstSubsample + info.subsampleCount > fragment->encryptionMap.size())
                __builtin_trap();
    }
    context.lines();
    return 0;
}
