// Arbitrary bytes through the PNG decoder, size only and whole image.
#include "FuzzImageDecode.h"
#include "SurfaceDecoderPNG.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    return fuzzimage::addTimeLimit(argc, argv);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static quorvex::application::velmar::SurfaceDecoderPNG decoder(false);
    fuzzimage::decodeBoth(decoder, data, size);
    return 0;
}
