#ifndef QUORVEX_ASE_IPRESENTATIONLINK_H
#define QUORVEX_ASE_IPRESENTATIONLINK_H

#include <cstdint>
#include <string>

namespace quorvex {
namespace ase {

// What a presentation's tracks, streams, fragments and requests tell it or
// ask of it, on the download thread, through a weak pointer: the part of
// MediaPresentation below its consumer interface.
class IPresentationLink {
public:
    virtual ~IPresentationLink() = default;
    // The content duration grew to ms.
    virtual void updateDuration(uint32_t ms) = 0;
    // A stream's own duration, for the too-short-stream check.
    virtual void checkStreamDuration(const std::string& streamKey, uint32_t ms) = 0;
    virtual void checkBufferingProgress() = 0;
    // Whether a stream's last fragment ends its track: the front manifest
    // is final, or a final one is queued behind a provisional one.
    virtual bool isFinalManifest() = 0;
    // The buffer pool refused a block.
    virtual void setBufferFull() = 0;
    virtual void addBytesReceived(uint32_t bytes) = 0;
    // Asked before a receive block of that media type is taken from the pool.
    virtual bool mayDownload(int32_t mediaType) = 0;
    virtual void reportNetworkFailure(int32_t code, const std::string& message) = 0;
};

}  // namespace ase
}  // namespace quorvex

#endif
