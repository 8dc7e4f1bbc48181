// The storage object's two caller-side costs, each against its floor in
// the same run:
// - setItem serialises, compresses (zlib level 9) and Base64-encodes the
//   whole item map on every call; the floor is compress2 level 9 plus
//   Base64 of the same JSON text, for item maps of 1 to 500 KiB.
// - diskStoreCreate only queues the request for the worker thread; the
//   floor is what the caller would pay doing the disk work itself: write
//   and fsync of the same bytes to a file on the same file system.
//
//   storage_bench [data folder, default a temporary one]
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Base64.h"
#include "BenchTiming.h"
#include "Configuration.h"
#include "StorageBridge.h"
#include "TempDir.h"
#include "ZokLibStandIn.h"

using namespace quorvex;
using base::Variant;
using zeq::Request;

namespace {

// Text that zlib cannot shrink much: hex of a simple generator.
std::string itemText(size_t bytes, unsigned seed) {
    static const char digits[] = "0123456789abcdef";
    std::string text(bytes, '0');
    unsigned state = seed * 2654435761u + 1;
    for (char& c : text) {
        state = state * 1103515245u + 12345u;
        c = digits[(state >> 16) & 0xF];
    }
    return text;
}

Variant map(std::initializer_list<std::pair<const std::string, Variant>> members) {
    return Variant(Variant::StringMap(members));
}

// A storage object over the stores of the folder; its library runs no
// periodic worker, so no write is ever scheduled.
std::shared_ptr<zeq::StorageBridge> storageIn(const std::shared_ptr<IZokLib>& library) {
    auto storage = std::make_shared<zeq::StorageBridge>();
    storage->setLibrary(library);
    storage->libraryChanged(library);
    return storage;
}

void benchSetItem(const std::shared_ptr<IZokLib>& library) {
    std::printf("setItem: item map size, setItem ns, compress2(9)+Base64 ns, ratio\n");
    // A smoke run: item maps of 1 and 4 KiB.
    for (size_t kib : bench::smokeOr<std::vector<size_t>>({1, 4, 16, 64, 128, 256, 500}, {1, 4})) {
        const std::shared_ptr<zeq::StorageBridge> storage = storageIn(library);
        const size_t items = kib;  // 1 KiB each
        for (size_t i = 0; i < items; ++i)
            storage->handleRequest(Request(map({{"object", "storage"},
                                                {"method", "setItem"},
                                                {"dak", "1"},
                                                {"key", std::to_string(i)},
                                                {"value", itemText(1000, static_cast<unsigned>(i))}}),
                                           1));
        const Request request(map({{"object", "storage"},
                                   {"method", "setItem"},
                                   {"dak", "1"},
                                   {"key", "0"},
                                   {"value", itemText(1000, 0)}}),
                              1);
        const long runs = kib >= 128 ? 5 : 50;
        const double bridge = bestNsPerRun(
            runs, [&] { storage->handleRequest(request); }, 3);
        const std::string json = storage->propertyMap(false)["data"].toString();
        const double floor = bestNsPerRun(
            runs,
            [&] {
                std::vector<unsigned char> out(compressBound(json.size()));
                uLongf length = out.size();
                compress2(out.data(), &length, reinterpret_cast<const Bytef*>(json.data()), json.size(), 9);
                const std::string encoded =
                    base::Base64::encode(std::string(reinterpret_cast<const char*>(out.data()), length));
                if (encoded.empty()) std::abort();
            },
            3);
        std::printf("%4zu KiB  %12.0f  %12.0f  %5.2f\n", json.size() / 1024, bridge, floor, bridge / floor);
    }
}

void benchDiskStoreCreate(const std::shared_ptr<IZokLib>& library, const std::string& folder) {
    std::shared_ptr<zeq::StorageBridge> storage = storageIn(library);
    std::printf("diskStoreCreate: bytes, caller ns, write+fsync ns, ratio\n");
    for (size_t bytes : {1024, 16384, 65536}) {
        const std::string value = itemText(bytes, 7);
        long key = 0;
        const double caller = bestNsPerRun(
            20,
            [&] {
                storage->handleRequest(Request(map({{"object", "storage"},
                                                    {"method", "diskStoreCreate"},
                                                    {"dak", "1"},
                                                    {"key", std::to_string(key++)},
                                                    {"value", value}}),
                                               1));
            },
            3);
        const std::string path = folder + "/plain";
        const double direct = bestNsPerRun(
            20,
            [&] {
                const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                if (fd < 0 || ::write(fd, value.data(), value.size()) != static_cast<ssize_t>(value.size()))
                    std::abort();
                ::fsync(fd);
                ::close(fd);
            },
            3);
        std::printf("%6zu  %12.0f  %12.0f  %7.4f\n", bytes, caller, direct, caller / direct);
    }
    // The worker drains what was queued before the object goes.
    storage.reset();
}

}  // namespace

int main(int argc, char** argv) {
    test::TempDir temp;
    const std::string folder = argc > 1 ? argv[1] : temp.path();
    base::Configuration::dataPath = folder;
    base::Configuration::cachePath = folder + "/cache";
    base::Configuration::uiCacheCapacity = 256 * 1024 * 1024;
    const auto library = std::make_shared<test::ZokLibStandIn>(folder);
    benchSetItem(library);
    benchDiskStoreCreate(library, folder);
    return 0;
}
