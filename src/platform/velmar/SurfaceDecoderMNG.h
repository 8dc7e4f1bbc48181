#ifndef QUORVEX_VELMAR_SURFACEDECODERMNG_H
#define QUORVEX_VELMAR_SURFACEDECODERMNG_H

#include "SurfaceDecoder.h"

namespace quorvex {
namespace application {
namespace velmar {

// MNG animations through libmng. Decoding reads only the size, makes the
// surface and hangs a SurfaceControllerMNG on it; frames are drawn while
// the controller runs, one per tick of its timer. It does not encode.
class SurfaceDecoderMNG : public SurfaceDecoder {
public:
    bool decode(const std::shared_ptr<base::DataBuffer>& data, DecodeRequest& request) override;
    bool encodeSurface(const std::shared_ptr<Surface>&, WriteCallback, void*) override { return false; }
    std::vector<std::string> extensions() override { return {"mng"}; }
    base::Variant libraryInfo() override;

    // Whether every image header in the data (the animation's own and its
    // embedded pictures') has a size a surface may take; walked before
    // libmng sees the data.
    static bool acceptChunkSizes(const uint8_t* bytes, size_t length);
};

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
