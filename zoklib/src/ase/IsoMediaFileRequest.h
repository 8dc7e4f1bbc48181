#ifndef QUORVEX_ASE_ISOMEDIAFILEREQUEST_H
#define QUORVEX_ASE_ISOMEDIAFILEREQUEST_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "IMediaRequest.h"

namespace quorvex {
namespace ase {

class IsoMediaFile;

// A header or index range of a media file: it takes the range's 4096-byte
// blocks in any order, parks those that arrive early, and feeds them to the
// file's walker in file order.
class IsoMediaFileRequest : public IMediaRequest, public std::enable_shared_from_this<IsoMediaFileRequest> {
public:
    static constexpr uint32_t BLOCK_SIZE = 4096;

    // MF_OUTSIDE_FILE for a negative or inverted range, else 0 and the request.
    static int create(IsoMediaFile* file, const std::shared_ptr<ManifestStream>& stream, int64_t first,
                      int64_t last, std::shared_ptr<IsoMediaFileRequest>& out);

    const UrlList& getUrls() const override;
    ByteRange getByteRange() const override { return {m_first, m_last}; }
    uint32_t getBufferSize() const override { return BLOCK_SIZE; }
    int allocateBuffer(std::shared_ptr<AseBuffer>& buffer) override;
    int provideBuffer(const std::shared_ptr<AseBuffer>& buffer, uint32_t index) override;
    int requestFailed(int error) override;
    void setFileSize(uint64_t size) override;
    std::string getStreamKey() const override { return m_streamKey; }
    void setStreamKey(const std::string& key) override { m_streamKey = key; }

    // Drops the parked blocks; later data is ignored.
    void cancel();
    // The bytes not yet fed to the file.
    ByteRange remainingRange() const;

private:
    IsoMediaFileRequest(IsoMediaFile* file, const std::shared_ptr<ManifestStream>& stream, int64_t first,
                        int64_t last)
        : m_file(file), m_stream(stream), m_first(first), m_last(last) {}
    uint32_t lastBlockIndex() const { return static_cast<uint32_t>((m_last - m_first) / BLOCK_SIZE); }

    IsoMediaFile* m_file;
    std::shared_ptr<ManifestStream> m_stream;
    int64_t m_first;
    int64_t m_last;
    std::vector<std::shared_ptr<AseBuffer>> m_parked;
    uint32_t m_consumed = 0;
    bool m_cancelled = false;
    std::string m_streamKey;
};

}  // namespace ase
}  // namespace quorvex

#endif
