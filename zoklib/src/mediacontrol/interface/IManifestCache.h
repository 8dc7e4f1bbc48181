#ifndef QUORVEX_MEDIACONTROL_IMANIFESTCACHE_H
#define QUORVEX_MEDIACONTROL_IMANIFESTCACHE_H

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "ZVErr.h"

namespace quorvex {
namespace zelp {
class IZelpHandler;
class MTicketEntity;
}  // namespace zelp
namespace ase {
class Manifest;
}  // namespace ase

namespace mediacontrol {

// The cache of authorisations and manifests, as far as the device accounts
// and the control protocol use it: a switch of account empties it, and the
// service may ask for a title to be authorised afresh. Any thread may call.
class IManifestCache {
public:
    // A title to authorise ahead of time; only the movie id is used.
    struct Request {
        uint32_t movieId = 0;
        uint32_t trackId = 0;
    };
    // What the cache holds for a movie: priority and the low 32 bits of the
    // expiration in seconds since the epoch, both 0 when not cached.
    struct QueryResponse {
        uint32_t movieId = 0;
        bool cached = false;
        uint32_t priority = 0;
        uint32_t expiration = 0;
    };

    virtual ~IManifestCache() = default;
    // Drops every cached authorisation and manifest and stops pending
    // fetches.
    virtual void clear() = 0;
    // Authorises the last requested title again, on a new engine over the
    // handler, and stores the answer; ticket receives its movie ticket.
    virtual ZVErr reauthorize(std::shared_ptr<zelp::MTicketEntity>& ticket,
                              const std::shared_ptr<zelp::IZelpHandler>& handler) = 0;
    // The manifest of a title: from a usable stored answer when useCache is
    // set, else (not for manifest type 2 with useCache) from a fresh
    // authorisation over handler, stored when useCache is set. ticket
    // receives the answer's movie ticket; fromCache, cacheAgeMs and
    // authDurationMs describe a store hit.
    virtual ZVErr getManifest(std::shared_ptr<ase::Manifest>& manifest,
                              std::shared_ptr<zelp::MTicketEntity>& ticket, bool& fromCache,
                              uint64_t& cacheAgeMs, uint64_t& authDurationMs, uint32_t movieId,
                              int32_t videoType, int32_t manifestType,
                              const std::shared_ptr<zelp::IZelpHandler>& handler, bool useCache) = 0;
    // Whether prefetching and storing are on.
    virtual void setEnabled(bool enabled) = 0;
    // Forgets what is stored for a title.
    virtual void remove(uint32_t /*movieId*/) {}
    // Replaces the prefetch list: pairs of a priority and a title.
    virtual void schedule(const std::vector<std::pair<uint32_t, Request>>& /*elements*/) {}
};

}  // namespace mediacontrol
}  // namespace quorvex

#endif
