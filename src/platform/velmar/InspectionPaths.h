#ifndef QUORVEX_VELMAR_INSPECTIONPATHS_H
#define QUORVEX_VELMAR_INSPECTIONPATHS_H

#include <memory>
#include <string>

#include "DataBuffer.h"

namespace quorvex {
namespace application {
namespace velmar {

class Screen;
class Surface;
class SurfaceCache;

// A developer's window into a running UI, served by the local HTTP server:
// "/img/screenshot" (the screen as a PNG file) and, below "/velmar/", the
// caches: "surface/" and "text/" (the two surface caches), "resource/" (the
// memory resource cache) and "disk/" (the disk cache). After such a prefix
// comes a key (see parseCacheKey): one matching entry answers its bytes (a
// surface its PNG file), none or several an HTML index of the matches that
// links to each. Only debug and test builds serve them.
class InspectionPaths {
public:
    // The caches and the screen the paths look at; none are owned.
    struct Sources {
        std::shared_ptr<Screen> screen;
        std::shared_ptr<SurfaceCache> images;
        std::shared_ptr<SurfaceCache> text;
    };

    // Whether this build serves the paths at all.
    static bool served();
    // The body for the path; empty when it is none of these paths (or
    // nothing could be made of it): the server then goes on with its own
    // paths. The server's thread; pixels are read and encoded on the
    // animation thread, which holds the GL context.
    static base::DataBuffer answer(const std::string& path, const Sources& sources);
    // A surface as an image file, read back and encoded on the animation
    // thread; empty when that failed or took longer than a few seconds. Any
    // thread.
    static base::DataBuffer encodeSurface(const std::shared_ptr<Surface>& surface);
};

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
