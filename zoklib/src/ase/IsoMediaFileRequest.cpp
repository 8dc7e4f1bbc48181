#include "IsoMediaFileRequest.h"

#include <new>

#include "IsoMediaFile.h"

namespace quorvex {
namespace ase {

int IsoMediaFileRequest::create(IsoMediaFile* file, const std::shared_ptr<ManifestStream>& stream,
                                int64_t first, int64_t last, std::shared_ptr<IsoMediaFileRequest>& out) {
    if (first < 0 || last < 0 || last < first) return MF_OUTSIDE_FILE;
    out.reset(new (std::nothrow) IsoMediaFileRequest(file, stream, first, last));
    return out ? 0 : MF_NOT_CREATED;
}

const IsoMediaFileRequest::UrlList& IsoMediaFileRequest::getUrls() const {
    static const UrlList none;
    return m_stream ? m_stream->urls : none;
}

int IsoMediaFileRequest::allocateBuffer(std::shared_ptr<AseBuffer>& buffer) {
    return HeapBuffer::create(BLOCK_SIZE, buffer);
}

int IsoMediaFileRequest::provideBuffer(const std::shared_ptr<AseBuffer>& buffer, uint32_t index) {
    if (m_cancelled) return 1;
    // A block already fed, or one past the range, has no place.
    if (index < m_consumed || index > lastBlockIndex()) return MF_OUTSIDE_FILE;
    const auto self = shared_from_this();
    const size_t place = index - m_consumed;
    if (m_parked.size() <= place) m_parked.resize(place + 1);
    m_parked[place] = buffer;
    while (!m_cancelled && !m_parked.empty() && m_parked.front()) {
        const bool last = m_consumed == lastBlockIndex();
        const int result =
            m_file->processData(m_parked.front(), m_first + int64_t(BLOCK_SIZE) * m_consumed, last);
        if (result) return result;
        ++m_consumed;
        m_parked.erase(m_parked.begin());
    }
    if (m_cancelled) return 1;
    return m_consumed > lastBlockIndex() ? 1 : 0;
}

int IsoMediaFileRequest::requestFailed(int error) {
    if (!m_cancelled) m_file->setError(error);
    return 0;
}

void IsoMediaFileRequest::setFileSize(uint64_t size) {
    if (m_cancelled) return;
    m_file->setFileSize(size);
    // An index already read that reaches past the resource is none of it.
    if (!m_file->indexFitsFile()) m_file->setError(MF_MALFORMED);
}

void IsoMediaFileRequest::cancel() {
    m_parked.clear();
    m_cancelled = true;
}

ByteRange IsoMediaFileRequest::remainingRange() const {
    return {m_first + int64_t(BLOCK_SIZE) * m_consumed, m_last};
}

}  // namespace ase
}  // namespace quorvex
