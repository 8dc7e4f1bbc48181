#ifndef QUORVEX_ASE_MEDIASTREAMREQUEST_H
#define QUORVEX_ASE_MEDIASTREAMREQUEST_H

#include <cstdint>
#include <memory>
#include <string>

#include "IMediaBufferPool.h"
#include "IMediaRequest.h"
#include "MediaFragment.h"

namespace quorvex {
namespace ase {

// What a stream hands to the download side for one byte range of a
// fragment (all of it, or one sub-range of a split fragment): the URLs and
// range to fetch, receive blocks from the player's pool, and the way back to
// the fragment for filled blocks and failures. Download thread only.
class MediaStreamRequest : public IMediaRequest {
public:
    // 0 and the request; the URL list is copied.
    static int create(const UrlList& urls, const ByteRange& range,
                      const std::shared_ptr<IMediaBufferPool>& pool,
                      const std::shared_ptr<MediaFragment>& fragment, const std::string& key,
                      int32_t mediaType, int32_t locationTag, std::shared_ptr<IMediaRequest>& out);

    const UrlList& getUrls() const override { return m_urls; }
    ByteRange getByteRange() const override { return m_range; }
    uint32_t getBufferSize() const override { return m_pool->getBlockSize(); }
    // 0 with a block; -2 while the presentation refuses buffering or the pool
    // is exhausted (which puts the presentation into its buffer-full state);
    // -1 on any other failure of the pool.
    int allocateBuffer(std::shared_ptr<AseBuffer>& buffer) override;
    // 1 once every block of the whole fragment reached the sink, else 0.
    int provideBuffer(const std::shared_ptr<AseBuffer>& buffer, uint32_t index) override;
    // The failure goes to the track through the fragment and its stream; 0.
    int requestFailed(int error) override;
    void setFileSize(uint64_t) override {}
    std::string getStreamKey() const override { return m_key; }
    void setStreamKey(const std::string& key) override { m_key = key; }

    const std::shared_ptr<MediaFragment>& getFragment() const { return m_fragment; }
    int32_t getLocationTag() const { return m_locationTag; }

private:
    MediaStreamRequest(const UrlList& urls, const ByteRange& range,
                       const std::shared_ptr<IMediaBufferPool>& pool,
                       const std::shared_ptr<MediaFragment>& fragment, const std::string& key,
                       int32_t mediaType, int32_t locationTag)
        : m_fragment(fragment),
          m_pool(pool),
          m_urls(urls),
          m_range(range),
          m_key(key),
          m_mediaType(mediaType),
          m_locationTag(locationTag) {}

    std::shared_ptr<MediaFragment> m_fragment;
    std::shared_ptr<IMediaBufferPool> m_pool;
    UrlList m_urls;
    ByteRange m_range;
    std::string m_key;
    int32_t m_mediaType;
    int32_t m_locationTag;
};

}  // namespace ase
}  // namespace quorvex

#endif
