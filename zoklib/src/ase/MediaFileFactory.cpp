#include "MediaFileFactory.h"

#include "QvrxIsoMediaFile.h"

namespace quorvex {
namespace ase {

const std::vector<std::pair<MimeType, MediaFileFactoryFunction>>& mediaFileFactories() {
    static const std::vector<std::pair<MimeType, MediaFileFactoryFunction>> table = {
        {MimeType("video/x-qvrx-mp4"), &QvrxIsoMediaFile::create},
        {MimeType("audio/mp4"), &QvrxIsoMediaFile::create},
    };
    return table;
}

int createMediaFile(const std::shared_ptr<IAseConfigParameter>& config,
                    const std::shared_ptr<ManifestStream>& stream, std::shared_ptr<IMediaFile>& out) {
    for (const auto& entry : mediaFileFactories())
        if (entry.first == stream->mimeType) return entry.second(config, stream, out);
    return MF_NO_MEDIA_FILE;
}

}  // namespace ase
}  // namespace quorvex
