// Arbitrary bytes through the MNG decoder, size only and whole animation:
// the controller is started and every frame libmng gives is drawn.
#include "FuzzImageDecode.h"
#include "SurfaceControllerMNG.h"
#include "SurfaceDecoderMNG.h"

using quorvex::application::velmar::MNGTimer;
using quorvex::application::velmar::SurfaceControllerMNG;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    return fuzzimage::addTimeLimit(argc, argv);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static quorvex::application::velmar::SurfaceDecoderMNG decoder;
    const std::shared_ptr<fuzzimage::Surface> surface = fuzzimage::decodeBoth(decoder, data, size);
    if (!surface) return 0;
    auto controller = std::dynamic_pointer_cast<SurfaceControllerMNG>(surface->controller());
    if (!controller) __builtin_trap();
    controller->start();
    // A few rounds of ticks: frames, the loop back to the first, errors.
    for (int tick = 0; tick < 12; ++tick) {
        std::shared_ptr<MNGTimer> timer = controller->timer();
        if (!timer || timer->nextFrame(controller) == -1) break;
    }
    controller->stop();
    return 0;
}
