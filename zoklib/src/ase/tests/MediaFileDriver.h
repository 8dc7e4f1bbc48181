#ifndef QUORVEX_ASE_TESTS_MEDIAFILEDRIVER_H
#define QUORVEX_ASE_TESTS_MEDIAFILEDRIVER_H

#include <map>
#include <memory>
#include <string>

#include "IMediaFile.h"
#include "Manifest.h"
#include "MapConfig.h"
#include "MediaFileFactory.h"
#include "MediaFileFeeder.h"

namespace quorvex {
namespace ase {

// A media file of a stream with the given MIME type and one URL.
inline std::shared_ptr<IMediaFile> makeMediaFile(const std::string& mime, int* result = nullptr,
                                                 const std::map<std::string, std::string>& parameters = {}) {
    auto manifest = std::make_shared<Manifest>(TimeValue(0, 1));
    auto track = std::make_shared<ManifestTrack>(manifest);
    auto stream = std::make_shared<ManifestStream>(track);
    stream->mimeType.parse(mime);
    auto config = std::make_shared<MapConfig>();
    config->values = parameters;
    std::shared_ptr<IMediaFile> file;
    const int created = createMediaFile(config, stream, file);
    if (result) *result = created;
    return file;
}

}  // namespace ase
}  // namespace quorvex

#endif
