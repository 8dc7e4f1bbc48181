// Arbitrary bytes through the WEBP decoder, size only and whole image.
#include "FuzzImageDecode.h"
#include "SurfaceDecoderWebP.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    return fuzzimage::addTimeLimit(argc, argv);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static quorvex::application::velmar::SurfaceDecoderWebP decoder;
    fuzzimage::decodeBoth(decoder, data, size);
    return 0;
}
