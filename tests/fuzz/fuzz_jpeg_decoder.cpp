// Arbitrary bytes through the JPEG decoder, size only and whole image.
#include "FuzzImageDecode.h"
#include "SurfaceDecoderJPEG.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    return fuzzimage::addTimeLimit(argc, argv);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static quorvex::application::velmar::SurfaceDecoderJPEG decoder;
    fuzzimage::decodeBoth(decoder, data, size);
    return 0;
}
