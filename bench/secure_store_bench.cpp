// Secure-store set() of one changed value with 1, 64 and 512 KiB in the
// store, against the least the same work needs: MD5 over the serialised
// entries plus one write and fsync of those bytes to a file on the same
// file system, in the same run. Also checks that a transaction of many keys
// writes the device once.
//   scripts/build && build/bench/secure_store_bench [folder]
// set() does more than the baseline: it seals the map (AES-256-GCM, 33 more
// bytes) and writes through a temporary file that it renames. flush() then
// syncs the folder: its cost is measured on its own.
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "BenchTiming.h"
#include "Configuration.h"
#include "LinuxSystem.h"
#include "SecureStore.h"
#include "StoreOwnerStandIn.h"
#include "TempDir.h"

using namespace quorvex;

namespace {

std::string serialised(const config::SecureStore::Map& map) {
    std::string bytes;
    for (const auto& entry : map) bytes += entry.first + entry.second;
    return bytes;
}

// MD5 over the bytes and one synced write of them.
void baseline(const std::string& bytes, const std::string& path) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::perror("write");
    fsync(fd);
    close(fd);
}

}  // namespace

int main(int argc, char** argv) {
    // The folder given, or one of its own under $TMPDIR that goes with the
    // run (declared first, so that it outlives the stores in it).
    const test::TempDir scratch;
    const std::string dir = argc > 1 ? argv[1] : scratch.path();
    base::Configuration::cachePath = dir + "/cache";
    auto linuxSystem = std::make_shared<platform::LinuxSystem>(dir + "/system");
    auto device = std::make_shared<test::RecordingSystem>(linuxSystem);
    test::StoreOwnerStandIn owner(device);
    auto store = std::make_shared<config::SecureStore>(owner);

    std::printf("%-10s %14s %14s %7s\n", "store", "set() us", "MD5+fsync us", "ratio");
    size_t filled = 0, storedKiB = 0;
    // A smoke run fills the store to 16 KiB at most.
    for (size_t kib : bench::smokeOr<std::vector<size_t>>({1, 64, 512}, {1, 16})) {
        // Entries of 1 KiB.
        for (; filled + 1024 <= kib * 1024; filled += 1024)
            store->set("s", "fill" + std::to_string(filled), std::string(1000, 'f'));
        const std::string bytes = serialised(device->lastStored());
        long changes = 0;
        const double ours = bestNsPerRun(
            20, [&] { store->set("s", "changing", std::to_string(++changes)); }, 3);
        const double theirs = bestNsPerRun(
            20, [&] { baseline(bytes, dir + "/baseline"); }, 3);
        storedKiB = bytes.size() / 1024;
        std::printf("%4zu KiB   %14.1f %14.1f %7.2f\n", storedKiB, ours / 1000, theirs / 1000, ours / theirs);
    }

    long round = 0;
    const double flushed = bestNsPerRun(
        20,
        [&] {
            store->set("s", "changing", "flushed " + std::to_string(++round));
            store->flush();
        },
        3);
    std::printf("set() then flush() at %zu KiB: %.1f us\n", storedKiB, flushed / 1000);

    const int before = device->stores();
    {
        config::SecureStore::Transaction transaction(store);
        for (int i = 0; i < 100; ++i) store->set("7", "k" + std::to_string(i), "v");
    }
    std::printf("transaction of 100 keys: %d device write(s)\n", device->stores() - before);
    return device->stores() - before == 1 ? 0 : 1;
}
