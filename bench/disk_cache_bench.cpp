// Disk cache reads of https entries (signed and encrypted) of 1 KiB to
// 1 MiB, against the same work done directly in the same run: one read() of
// the entry file's bytes, HMAC-SHA256 over the payload and AES-128-CBC
// decryption of it through EVP.
//   scripts/build && build/bench/disk_cache_bench [folder]
// "entry" is the cache's read of one entry file (what its thread does for a
// queued read: read, check, decrypt, decode); "queued" adds the hand-off of a
// read request to the disk thread and back (two thread wake-ups).
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BenchTiming.h"
#include "DiskCache.h"
#include "DiskCacheThread.h"
#include "VelmarConfiguration.h"

using namespace quorvex;
using quorvex::application::velmar::DiskCache;

namespace {

class Request : public DiskCache::Request {
public:
    explicit Request(const base::DataBuffer& key) : DiskCache::Request(key, DiskCache::AnyData, "bench") {}
    void finish(const std::shared_ptr<DiskCache::Response>& response) override {
        size = response ? response->data.size() : -1;
    }
    int size = 0;
};

// read() of the file, HMAC-SHA256 of the payload and AES-128-CBC decryption
// of what follows its IV.
size_t direct(const std::string& path, const unsigned char* macKey, const unsigned char* aesKey,
              std::vector<unsigned char>& file, std::vector<unsigned char>& plain) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    fstat(fd, &st);
    file.resize(size_t(st.st_size));
    size_t done = 0;
    while (done < file.size()) {
        const ssize_t n = read(fd, file.data() + done, file.size() - done);
        if (n <= 0) break;
        done += size_t(n);
    }
    close(fd);
    const unsigned char* payload = file.data() + 36;
    const size_t payloadSize = file.size() - 36;
    unsigned char mac[EVP_MAX_MD_SIZE];
    size_t macLength = 0;
    EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, macKey, 32, payload, payloadSize, mac, sizeof mac,
              &macLength);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, aesKey, payload);
    plain.resize(payloadSize);
    int n = 0, tail = 0;
    EVP_DecryptUpdate(ctx, plain.data(), &n, payload + 16, int(payloadSize - 16));
    EVP_DecryptFinal_ex(ctx, plain.data() + n, &tail);
    EVP_CIPHER_CTX_free(ctx);
    return size_t(n + tail) + macLength;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string folder = argc > 1 ? argv[1] : "/tmp/disk_cache_bench";
    application::velmar::VelmarConfiguration::values.diskCachePath = folder;
    DiskCache::KeySource keys;
    auto stored = std::make_shared<std::map<std::string, std::string>>();
    keys.get = [stored](const std::string& name) { return (*stored)[name]; };
    keys.set = [stored](const std::string& name, const std::string& value) { (*stored)[name] = value; };
    keys.random = [](size_t count) {
        std::vector<unsigned char> bytes(count);
        RAND_bytes(bytes.data(), int(count));
        return bytes;
    };
    auto cache = std::make_shared<DiskCache>(keys);
    cache->configureAndInit(int64_t(64) << 20, int64_t(16) << 20, -1, 1000);
    // Random keys for the direct work: its cost does not depend on their value.
    unsigned char macKey[32], aesKey[16];
    RAND_bytes(macKey, sizeof macKey);
    RAND_bytes(aesKey, sizeof aesKey);

    std::printf("%-8s %12s %12s %12s %8s %8s\n", "size", "direct ns", "entry ns", "queued ns", "entry/x",
                "queue/x");
    // Measured on a thread of its own, as the disk thread reads: the main
    // thread's heap returns large blocks to the system after each free,
    // which a reader there would pay for in page faults on every read.
    std::thread([&] {
        for (size_t size = 1024; size <= (1u << 20); size *= 4) {
            const base::DataBuffer key(std::to_string(size));
            DiskCache::WriteData data;
            data.cacheFlags = 8;
            data.key = key;
            data.url = "https://bench.local/" + std::to_string(size);
            data.headers = {{"Content-Type", "application/octet-stream"}, {"ETag", "\"bench\""}};
            std::string body(size, '\0');
            RAND_bytes(reinterpret_cast<unsigned char*>(&body[0]), int(size));
            data.body = base::DataBuffer(body);
            cache->write(200, data);
            DiskCache::Entry entry;
            for (int i = 0; i < 10000; ++i) {
                {
                    base::ScopedMutex lock(DiskCache::mutex());
                    if (const DiskCache::Entry* found = cache->peek(key)) {
                        entry = *found;
                        break;
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            if (entry.fileSize <= 0) {
                std::fprintf(stderr, "disk_cache_bench: the %zu-byte entry was not written in %s\n", size,
                             folder.c_str());
                std::exit(1);
            }
            const std::string path = cache->fileName(entry.fileNumber);
            const long runs = size >= (256u << 10) ? 200 : 2000;
            std::vector<unsigned char> file, plain;
            const double directNs = bestNsPerRun(runs, [&] { direct(path, macKey, aesKey, file, plain); });
            const double entryNs = bestNsPerRun(runs, [&] {
                auto response = cache->readEntry(entry.fileNumber, entry.currentPriority, entry.fileSize,
                                                 entry.key, entry.expiration, entry.insecure);
                if (!response || response->data.size() != int(size)) std::abort();
            });
            const double queuedNs = bestNsPerRun(runs, [&] {
                auto request = std::make_shared<Request>(key);
                if (!cache->read(request)) std::abort();
                request->wait(0);
                if (request->size != int(size)) std::abort();
            });
            std::printf("%-8zu %12.0f %12.0f %12.0f %8.2f %8.2f\n", size, directNs, entryNs, queuedNs,
                        entryNs / directNs, queuedNs / directNs);
        }
    }).join();
    cache->clear();
    cache->shutdown();
    return 0;
}
