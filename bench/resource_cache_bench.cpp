// Memory resource cache hits of 1 KiB to 1 MiB resources against read() of
// the same bytes from a file (page cache, open descriptor), same run.
//   scripts/build && build/bench/resource_cache_bench
// "hit" is ResourceCache::load answered from memory: key, lookup, the
// request finished with the response whose body it then holds. "hit+copy"
// also copies the body into the caller's buffer, as read() does.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BenchTiming.h"
#include "CacheControl.h"
#include "NetworkManager.h"
#include "NetworkTestHost.h"
#include "ResourceCache.h"
#include "ResourceResponse.h"

using namespace quorvex;
using namespace quorvex::application::velmar;

namespace {

class Request : public ResourceRequest {
public:
    explicit Request(const std::string& url) : ResourceRequest(url) {
        headers[kCacheControlHeader] = "max-age=3600";
    }
    void finished(const std::shared_ptr<ResourceResponse>& answer, ResourceSource) override {
        response = answer;
    }
    std::shared_ptr<ResourceResponse> response;
};

}  // namespace

int main() {
    auto host = std::make_shared<quorvex::application::velmar::test::NetworkTestHost>();
    NetworkHost::set(host);
    auto manager = std::make_shared<NetworkManager>();
    NetworkManager::setInstance(manager);
    host->localBackend = "bench.local";
    ResourceCache& cache = *ResourceCache::instance();
    cache.setCapacity(int64_t(64) << 20);

    char path[] = "/tmp/resource_cache_bench.XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return 1;
    unlink(path);

    std::printf("%10s %12s %12s %14s %10s\n", "bytes", "read() ns", "hit ns", "hit+copy ns", "hit/read");
    for (size_t size = 1024; size <= (1u << 20); size *= 4) {
        std::string body(size, '\0');
        for (size_t i = 0; i < size; ++i) body[i] = static_cast<char>('a' + i % 26);
        // Served by the host's local backend, so that the URL stays short.
        const std::string url = "http://bench.local/resource" + std::to_string(size);
        host->localAnswers[url] = body;
        auto first = std::make_shared<Request>(url);
        host->runOnUi([&] { cache.load(first, 0); });
        if (!first->response || first->response->data.size() != static_cast<int>(size)) {
            std::fprintf(stderr, "load of %zu bytes failed\n", size);
            return 1;
        }
        if (ftruncate(fd, 0) != 0 || pwrite(fd, body.data(), size, 0) != static_cast<ssize_t>(size)) return 1;

        std::vector<char> buffer(size);
        const long runs = size >= (256u << 10) ? 400 : 4000;
        const double readNs = bestNsPerRun(runs, [&] {
            if (pread(fd, buffer.data(), size, 0) != static_cast<ssize_t>(size)) std::abort();
        });
        auto hitRequest = std::make_shared<Request>(url);
        const double hitNs = bestNsPerRun(runs, [&] {
            cache.load(hitRequest, 0);
            if (hitRequest->response->data.size() != static_cast<int>(size)) std::abort();
        });
        const double copyNs = bestNsPerRun(runs, [&] {
            cache.load(hitRequest, 0);
            std::memcpy(buffer.data(), hitRequest->response->data.data(), size);
        });
        std::printf("%10zu %12.0f %12.0f %14.0f %10.2f\n", size, readNs, hitNs, copyNs, hitNs / readNs);
    }
    close(fd);
    manager->shutdown();
    NetworkManager::setInstance(nullptr);
    host->stopLoop();
    NetworkHost::set(nullptr);
    ResourceCache::destroy();
    return 0;
}
