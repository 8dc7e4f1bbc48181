#ifndef QUORVEX_ASE_IHTTPREQUESTMANAGER_H
#define QUORVEX_ASE_IHTTPREQUESTMANAGER_H

#include <cstdint>
#include <memory>

#include "MicroTime.h"
#include "UrlRequestTask.h"

namespace quorvex {
namespace ase {

// What a track downloader asks of the request manager that owns it, on the
// download thread only.
class IHttpRequestManager {
public:
    virtual ~IHttpRequestManager() = default;
    // 0 with the track's next task; -10 when none is there now; -2 when no
    // task could be made; another non-zero code of the location choice.
    virtual int getUrlRequest(uint32_t trackId, std::shared_ptr<UrlRequestTask>& task) = 0;
    // A task the downloader will not finish goes back to the front of its
    // track's queue.
    virtual void returnUrlRequest(const std::shared_ptr<UrlRequestTask>& task) = 0;
    // All bytes of the task have arrived.
    virtual void urlRequestDone(const std::shared_ptr<UrlRequestTask>& task) = 0;
    // Whether media buffer space is there again for that media type.
    virtual bool mayDownload(int32_t mediaType) = 0;
    // Pipelining did not work for the track; the track's connection
    // configuration learns it.
    virtual void pipeliningFailed(uint32_t trackId) = 0;
    virtual void addBandwidthSample(uint32_t trackId, uint32_t bytes, const net::MicroTime& time) = 0;
    virtual void flushBandwidthSamples() = 0;
    virtual void addActiveTransfer(uint32_t trackId, int32_t mediaType) = 0;
    virtual void removeActiveTransfer(uint32_t trackId, int32_t mediaType) = 0;
};

}  // namespace ase
}  // namespace quorvex

#endif
