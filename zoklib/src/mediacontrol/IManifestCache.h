#ifndef QUORVEX_MEDIACONTROL_IMANIFESTCACHE_H
#define QUORVEX_MEDIACONTROL_IMANIFESTCACHE_H

namespace quorvex {
namespace mediacontrol {

// The cache of authorisations and manifests, as far as the device accounts
// use it: a switch of account empties it. Any thread may call.
class IManifestCache {
public:
    virtual ~IManifestCache() = default;
    // Drops every cached authorisation and manifest and stops pending
    // fetches.
    virtual void clear() = 0;
};

}  // namespace mediacontrol
}  // namespace quorvex

#endif
