#ifndef QUORVEX_ASE_MEDIAFILEFACTORY_H
#define QUORVEX_ASE_MEDIAFILEFACTORY_H

#include <memory>
#include <utility>
#include <vector>

#include "IAseConfigParameter.h"
#include "IMediaFile.h"
#include "Manifest.h"
#include "MimeType.h"

namespace quorvex {
namespace ase {

typedef int (*MediaFileFactoryFunction)(const std::shared_ptr<IAseConfigParameter>& config,
                                        const std::shared_ptr<ManifestStream>& stream,
                                        std::shared_ptr<IMediaFile>& out);

// The MIME types that have a media file: "video/x-qvrx-mp4" and "audio/mp4".
const std::vector<std::pair<MimeType, MediaFileFactoryFunction>>& mediaFileFactories();

// The media file of a stream, chosen by its MIME type: the factory's result,
// or MF_NO_MEDIA_FILE with out untouched.
int createMediaFile(const std::shared_ptr<IAseConfigParameter>& config,
                    const std::shared_ptr<ManifestStream>& stream, std::shared_ptr<IMediaFile>& out);

}  // namespace ase
}  // namespace quorvex

#endif
