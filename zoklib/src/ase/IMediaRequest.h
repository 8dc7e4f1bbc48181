#ifndef QUORVEX_ASE_IMEDIAREQUEST_H
#define QUORVEX_ASE_IMEDIAREQUEST_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "AseBuffer.h"
#include "ByteRange.h"
#include "Manifest.h"

namespace quorvex {
namespace ase {

// One byte range the engine downloads from one of the stream's URLs, in
// blocks of getBufferSize bytes handed back in any order.
class IMediaRequest {
public:
    typedef std::vector<std::shared_ptr<const ManifestUrl>> UrlList;

    virtual ~IMediaRequest() = default;
    virtual const UrlList& getUrls() const = 0;
    virtual ByteRange getByteRange() const = 0;
    virtual void setFlag(int flag) { m_flag = flag; }
    virtual int getFlag() const { return m_flag; }
    virtual uint32_t getBufferSize() const = 0;
    // 0, or the allocation error.
    virtual int allocateBuffer(std::shared_ptr<AseBuffer>& buffer) = 0;
    // A filled block and its index (0 for the range's first bytes): 1 when
    // the request is complete, 0 when more blocks are expected, negative on error.
    virtual int provideBuffer(const std::shared_ptr<AseBuffer>& buffer, uint32_t index) = 0;
    virtual int requestFailed(int error) = 0;
    // The resource's total size, as the transport learned it.
    virtual void setFileSize(uint64_t size) = 0;
    // The index of the track the request downloads for, as the track that
    // issued it stamped it; 0 until stamped.
    virtual uint32_t getTrackId() const { return m_trackId; }
    void setTrackId(uint32_t trackId) { m_trackId = trackId; }
    virtual std::string getStreamKey() const = 0;
    virtual void setStreamKey(const std::string& key) = 0;

private:
    int m_flag = 0;
    uint32_t m_trackId = 0;
};

}  // namespace ase
}  // namespace quorvex

#endif
