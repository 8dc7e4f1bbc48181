#ifndef QUORVEX_ASE_TESTS_POOLMEDIAREQUEST_H
#define QUORVEX_ASE_TESTS_POOLMEDIAREQUEST_H

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "AseBuffer.h"
#include "IMediaRequest.h"

namespace quorvex {
namespace ase {

// A media request over one byte range whose blocks come from a pool of a
// fixed number of heap buffers; it records every block handed back, so a
// test can compare the stored bytes with the source.
class PoolMediaRequest : public IMediaRequest {
public:
    PoolMediaRequest(ByteRange range, uint32_t blockSize, int poolBlocks = 1 << 20)
        : m_range(range), m_blockSize(blockSize), m_poolBlocks(poolBlocks) {}

    const UrlList& getUrls() const override { return m_urls; }
    ByteRange getByteRange() const override { return m_range; }
    uint32_t getBufferSize() const override { return m_blockSize; }
    int allocateBuffer(std::shared_ptr<AseBuffer>& buffer) override {
        if (m_poolBlocks <= 0) return -2;
        --m_poolBlocks;
        ++allocations;
        int result = HeapBuffer::create(m_blockSize, buffer);
        if (result == 0) buffer->setSize(m_blockSize);
        return result;
    }
    int provideBuffer(const std::shared_ptr<AseBuffer>& buffer, uint32_t index) override {
        ++provided[index];
        blocks[index] =
            std::string(reinterpret_cast<const char*>(buffer->data + buffer->start), buffer->unread());
        return 0;
    }
    int requestFailed(int error) override { return failure = error; }
    void setFileSize(uint64_t size) override { fileSize = size; }
    uint32_t getTrackId() const override { return trackId; }
    std::string getStreamKey() const override { return m_key; }
    void setStreamKey(const std::string& key) override { m_key = key; }

    void setPoolBlocks(int count) { m_poolBlocks = count; }
    // The stored bytes of every handed-back block, in index order.
    std::string storedBytes() const {
        std::string all;
        for (const auto& block : blocks) all += block.second;
        return all;
    }

    UrlList m_urls;
    // Off for benchmarks, where the copy would be the sink's cost.
    bool keepBytes = true;
    uint32_t trackId = 0;
    int allocations = 0;
    int failure = 0;
    uint64_t fileSize = 0;  // as the transport reported it
    std::map<uint32_t, int> provided;
    std::map<uint32_t, std::string> blocks;

private:
    ByteRange m_range;
    uint32_t m_blockSize;
    int m_poolBlocks;
    std::string m_key = "stream-key";
};

}  // namespace ase
}  // namespace quorvex

#endif
