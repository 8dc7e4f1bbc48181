#include "MediaStreamRequest.h"

namespace quorvex {
namespace ase {

int MediaStreamRequest::create(const UrlList& urls, const ByteRange& range,
                               const std::shared_ptr<IMediaBufferPool>& pool,
                               const std::shared_ptr<MediaFragment>& fragment, const std::string& key,
                               int32_t mediaType, int32_t locationTag, std::shared_ptr<IMediaRequest>& out) {
    out.reset(new MediaStreamRequest(urls, range, pool, fragment, key, mediaType, locationTag));
    return 0;
}

int MediaStreamRequest::allocateBuffer(std::shared_ptr<AseBuffer>& buffer) {
    // Without its presentation the session is going away: nothing to fill.
    const auto presentation = m_fragment->getPresentation();
    if (!presentation || !presentation->mayDownload(m_mediaType)) return -2;
    const int32_t result = m_pool->allocateBuffer(m_mediaType, m_locationTag, buffer);
    if (result == -2) m_fragment->notifyBufferFull();
    return result;
}

int MediaStreamRequest::provideBuffer(const std::shared_ptr<AseBuffer>& buffer, uint32_t index) {
    return m_fragment->bufferReceived(buffer, index) ? 1 : 0;
}

int MediaStreamRequest::requestFailed(int error) {
    m_fragment->reportFailure(error);
    return 0;
}

}  // namespace ase
}  // namespace quorvex
