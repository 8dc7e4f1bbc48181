// velmar-fetch [--state DIR] [--ca PEM] [--header "Name: value"]...
//              [--pixels DIR] URL...
//
// Loads each URL through the UI's resource cache, with the network manager,
// its cookie jar and (with --state) the disk cache, as one UI process would,
// and prints one line per answer:
//
//   <url> status=<n> source=<network|disk|memory|refresh|none> bytes=<n> [size=<w>x<h>] error=<n>
//
// URLs ending in ".png", ".jpg", ".webp" or ".mng" are loaded as images and
// decoded; with --pixels DIR the decoded pixels of the n-th URL (from 0) go
// to DIR/<n>.rgba (premultiplied R,G,B,A, top row first). ".js" URLs are
// loaded as scripts, anything else as data.
//
// The state directory holds what a TV keeps between runs: "cookies" (the
// stored jar property), "diskkey" (the disk cache's key from the secure
// store) and the disk cache under "ui/diskcache". The first line printed is
// "cookies: <Cookie header>" for the first URL, from the restored jar.
#include <openssl/rand.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include "ConditionVariableAny.h"
#include "CookieManager.h"
#include "DiskCache.h"
#include "NetworkManager.h"
#include "NetworkTestHost.h"
#include "ResourceCache.h"
#include "ResourceResponse.h"
#include "Surface.h"
#include "SurfaceDecoder.h"
#include "Time.h"
#include "VelmarConfiguration.h"

using namespace quorvex::application::velmar;
namespace base = quorvex::base;

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    return static_cast<bool>(out);
}

bool endsWith(const std::string& text, const char* tail) {
    const size_t n = std::strlen(tail);
    return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

ResourceType typeOf(const std::string& url) {
    const std::string path = url.substr(0, url.find_first_of("?#"));
    for (const char* tail : {".png", ".jpg", ".webp", ".mng"})
        if (endsWith(path, tail)) return ResourceTypeSurface;
    return endsWith(path, ".js") ? ResourceTypeScript : ResourceTypeData;
}

// The host of one UI process: the test UI loop, with the stored cookie jar
// in the state directory.
class FetchHost : public test::NetworkTestHost {
public:
    explicit FetchHost(std::string state) : m_state(std::move(state)) {}
    std::string storedCookies() override {
        return m_state.empty() ? std::string() : readFile(m_state + "/cookies");
    }
    bool storeCookies(const std::string& value) override {
        return !m_state.empty() && writeFile(m_state + "/cookies", value);
    }

private:
    const std::string m_state;
};

class FetchRequest : public ResourceRequest {
public:
    FetchRequest(const std::string& url, int index, const std::string& pixels)
        : ResourceRequest(url), m_index(index), m_pixels(pixels), m_type(typeOf(url)) {}
    ResourceType type() const override { return m_type; }
    void finished(const std::shared_ptr<ResourceResponse>& response, ResourceSource source) override {
        std::ostringstream line;
        int64_t bytes;
        int32_t status;
        int32_t error;
        {
            base::ScopedMutex lock(response->mutex);
            status = response->status;
            error = response->errorCode;
            bytes = response->data.size();
            if (auto script = std::dynamic_pointer_cast<ResourceResponseScript>(response)) {
                if (script->program) bytes = script->program->size();
            }
        }
        line << url << " status=" << status << " source=" << resourceSourceName(source) << " bytes=" << bytes;
        if (auto image = std::dynamic_pointer_cast<ResourceResponseSurface>(response)) {
            std::shared_ptr<Surface> surface = image->surface(ResourceResponseSurface::Decode);
            if (surface) {
                line << " size=" << surface->getWidth() << "x" << surface->getHeight();
                if (!m_pixels.empty()) savePixels(surface);
            } else {
                line << " size=none";
            }
        }
        line << " error=" << error;
        std::lock_guard<std::mutex> lock(s_mutex);
        if (m_finishes == 0) m_firstSource = source;
        std::cout << line.str() << std::endl;
        ++m_finishes;
        s_changed.notify_all();
    }
    // An answer from disk is followed by its refresh when one is due.
    bool awaitsRefresh() {
        std::lock_guard<std::mutex> lock(s_mutex);
        return m_firstSource == ResourceSourceDisk && m_finishes < 2;
    }
    static bool waitAll(const std::vector<std::shared_ptr<FetchRequest>>& requests, int each, int timeoutMs) {
        std::unique_lock<std::mutex> lock(s_mutex);
        return s_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            for (const auto& request : requests)
                if (request->m_finishes < each) return false;
            return true;
        });
    }

private:
    void savePixels(const std::shared_ptr<Surface>& surface) {
        Surface::PixelLock lock(surface, Surface::PixelLock::Read);
        if (!lock.data) return;
        const int32_t width = surface->getWidth();
        const int32_t height = surface->getHeight();
        std::string bytes;
        for (int32_t y = 0; y < height; ++y) {
            const int32_t row = surface->flipped() ? height - 1 - y : y;
            bytes.append(reinterpret_cast<const char*>(lock.data) + size_t(row) * lock.bytesPerLine,
                         size_t(width) * 4);
        }
        writeFile(m_pixels + "/" + std::to_string(m_index) + ".rgba", bytes);
    }

    static std::mutex s_mutex;
    static quorvex::base::ConditionVariableAny s_changed;
    const int m_index;
    const std::string m_pixels;
    const ResourceType m_type;
    int m_finishes = 0;
    ResourceSource m_firstSource = ResourceSourceNone;
};

std::mutex FetchRequest::s_mutex;
quorvex::base::ConditionVariableAny FetchRequest::s_changed;

int usage() {
    std::cerr
        << "usage: velmar-fetch [--state DIR] [--ca PEM] [--header 'Name: value']... [--pixels DIR] URL...\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string state;
    std::string caPath;
    std::string pixels;
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<std::string> urls;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--state" && hasValue) {
            state = argv[++i];
        } else if (arg == "--ca" && hasValue) {
            caPath = argv[++i];
        } else if (arg == "--pixels" && hasValue) {
            pixels = argv[++i];
        } else if (arg == "--header" && hasValue) {
            const std::string header = argv[++i];
            const size_t colon = header.find(':');
            if (colon == std::string::npos) return usage();
            const size_t value = header.find_first_not_of(' ', colon + 1);
            headers.emplace_back(header.substr(0, colon),
                                 value == std::string::npos ? std::string() : header.substr(value));
        } else if (arg.compare(0, 2, "--") == 0) {
            return usage();
        } else {
            urls.push_back(arg);
        }
    }
    if (urls.empty()) return usage();

    // The host's clock is the real time, as a server's answer would give it.
    base::Time::setServerTime(
        base::Time(static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::system_clock::now().time_since_epoch())
                                             .count())));
    SurfaceDecoder::createDecoders(false);
    auto host = std::make_shared<FetchHost>(state);
    NetworkHost::set(host);

    std::shared_ptr<DiskCache> disk;
    if (!state.empty()) {
        VelmarConfiguration::values.diskCachePath = state + "/ui";
        DiskCache::KeySource keys;
        keys.get = [&state](const std::string&) { return readFile(state + "/diskkey"); };
        keys.set = [&state](const std::string&, const std::string& value) {
            writeFile(state + "/diskkey", value);
        };
        keys.random = [](size_t count) {
            std::vector<unsigned char> bytes(count);
            if (RAND_bytes(bytes.data(), static_cast<int>(count)) != 1) bytes.clear();
            return bytes;
        };
        disk = std::make_shared<DiskCache>(keys);
        disk->configureAndInit(64 << 20, 64 << 20, -1, 1000);
    }
    auto manager = std::make_shared<NetworkManager>();
    NetworkManager::setInstance(manager);
    if (!caPath.empty()) manager->setTrustStore(base::DataBuffer(readFile(caPath)));
    host->runOnUi([&] { manager->cookieManager()->restore(host->storedCookies()); });
    std::string cookies;
    host->runOnUi([&] { cookies = manager->cookieManager()->serialize(urls[0], true); });
    std::cout << "cookies: " << cookies << std::endl;

    std::vector<std::shared_ptr<FetchRequest>> requests;
    for (size_t i = 0; i < urls.size(); ++i) {
        auto request = std::make_shared<FetchRequest>(urls[i], static_cast<int>(i), pixels);
        for (const auto& header : headers) request->headers[header.first] = header.second;
        requests.push_back(request);
        // One after the other, as a page's resources arrive.
        host->runOnUi([&] { ResourceCache::instance()->load(request, 0); });
        if (!FetchRequest::waitAll({request}, 1, 30000)) {
            std::cerr << "timed out: " << urls[i] << std::endl;
            return 1;
        }
    }
    std::vector<std::shared_ptr<FetchRequest>> refreshing;
    for (const auto& request : requests)
        if (request->awaitsRefresh()) refreshing.push_back(request);
    if (!refreshing.empty()) FetchRequest::waitAll(refreshing, 2, 10000);
    for (int i = 0; i < 300 && manager->activeCount() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    host->runOnUi([] {});
    for (int i = 0; disk && i < 500 && disk->pendingBytes() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    host->runOnUi([&] { manager->cookieManager()->writeCookies(); });
    manager->shutdown();
    NetworkManager::setInstance(nullptr);
    if (disk) disk->shutdown();
    host->stopLoop();
    NetworkHost::set(nullptr);
    ResourceCache::destroy();
    return 0;
}
