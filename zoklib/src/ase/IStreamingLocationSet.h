#ifndef QUORVEX_ASE_ISTREAMINGLOCATIONSET_H
#define QUORVEX_ASE_ISTREAMINGLOCATIONSET_H

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "Manifest.h"

namespace quorvex {
namespace ase {

class ILocationSetMonitor;

// One content location of one serving stream, as location selection hands
// it out: its URLs with their failure accounting and its throughput monitor.
// Used on the thread that runs location selection and drives the downloads.
class IStreamingLocationSet {
public:
    virtual ~IStreamingLocationSet() = default;
    // The serving location's key.
    virtual const std::string& key() const = 0;
    virtual std::shared_ptr<ILocationSetMonitor> monitor() const = 0;
    virtual std::string streamKey() const = 0;
    // The outcome of a download from this set. `url` is the manifest URL the
    // download used; an empty one means the current URL. Results are 0.
    virtual int32_t downloadSucceeded(const std::shared_ptr<const ManifestUrl>& url) = 0;
    // Replaces `out` by the one current URL; 0.
    virtual int32_t currentServers(std::list<std::shared_ptr<const ManifestUrl>>& out) = 0;
    virtual uint32_t currentServerId() const = 0;
    // A failure counts unless `detail` is 0 and `kind` is none of 0, 3, 4;
    // `flag` is not read.
    virtual int32_t downloadFailed(const std::shared_ptr<const ManifestUrl>& url, int32_t error,
                                   int32_t detail, int32_t kind, bool flag) = 0;
    // The server refused the URL for good (HTTP `statusCode`).
    virtual int32_t urlRejected(const std::shared_ptr<const ManifestUrl>& url, int32_t unused,
                                int32_t statusCode) = 0;
    // Same location key of the same stream.
    virtual bool sameAs(const std::shared_ptr<IStreamingLocationSet>& other) const = 0;
};

}  // namespace ase
}  // namespace quorvex

#endif
