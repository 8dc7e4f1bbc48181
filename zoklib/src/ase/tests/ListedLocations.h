#ifndef QUORVEX_ASE_TESTS_LISTEDLOCATIONS_H
#define QUORVEX_ASE_TESTS_LISTEDLOCATIONS_H

#include <list>
#include <memory>
#include <string>

#include "IStreamingLocationSet.h"
#include "Manifest.h"

namespace quorvex {
namespace ase {
namespace test {

typedef std::shared_ptr<const ManifestUrl> UrlPtr;

// The locations a test hands the downloader; a URL the server refused for
// good (4xx, 5xx) leaves the list, as a location set moves away from it.
class ListedLocations : public IStreamingLocationSet {
public:
    const std::string& key() const override { return m_key; }
    std::shared_ptr<ILocationSetMonitor> monitor() const override { return nullptr; }
    std::string streamKey() const override { return "stream"; }
    int32_t downloadSucceeded(const UrlPtr&) override { return 0; }
    int32_t currentServers(std::list<UrlPtr>& out) override {
        out = locations;
        return 0;
    }
    uint32_t currentServerId() const override { return locations.empty() ? 0 : locations.front()->serverId; }
    int32_t downloadFailed(const UrlPtr&, int32_t, int32_t, int32_t, bool) override { return 0; }
    int32_t urlRejected(const UrlPtr& url, int32_t, int32_t) override {
        locations.remove(url);
        ++rejected;
        return 0;
    }
    bool sameAs(const std::shared_ptr<IStreamingLocationSet>& other) const override {
        return other.get() == this;
    }

    static UrlPtr location(const std::string& url, uint32_t serverId) {
        auto manifestUrl = std::make_shared<ManifestUrl>();
        manifestUrl->url = net::AseUrl(url);
        manifestUrl->serverId = serverId;
        return manifestUrl;
    }

    std::list<UrlPtr> locations;
    int rejected = 0;

private:
    std::string m_key = "locations";
};

}  // namespace test
}  // namespace ase
}  // namespace quorvex

#endif
