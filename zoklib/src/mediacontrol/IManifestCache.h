#ifndef QUORVEX_MEDIACONTROL_IMANIFESTCACHE_H
#define QUORVEX_MEDIACONTROL_IMANIFESTCACHE_H

#include <cstdint>
#include <memory>

#include "ZVErr.h"

namespace quorvex {
namespace zelp {
class IZelpHandler;
class MTicketEntity;
}  // namespace zelp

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
};

}  // namespace mediacontrol
}  // namespace quorvex

#endif
