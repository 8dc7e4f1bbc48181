// Disk-store create() and read() of signed and encrypted values of 4 KiB to
// 8 MiB, against the same work done directly in the same run: AES-128-CBC
// and HMAC-SHA256 of the value through EVP, and one write and fsync (create)
// or one read (read) of the same bytes on the same file system. Also the
// peak heap of one call of each operation beyond what was in use before it,
// as a multiple of the value size (the caller's value not counted).
//   scripts/build && build/bench/disk_store_bench [folder]
// create() writes through a temporary file that it renames and syncs the
// folder of; read() checks the signature before it decrypts, as the baseline.
#include <fcntl.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "BenchTiming.h"
#include "Configuration.h"
#include "DiskStore.h"
#include "LinuxSystem.h"
#include "NothrowNew.h"
#include "StoreOwnerStandIn.h"
#include "TempDir.h"

using namespace quorvex;

namespace {

// Heap in use through operator new, and its peak since the last reset.
std::atomic<size_t> g_inUse{0};
std::atomic<size_t> g_peak{0};

void resetPeak() {
    g_peak = g_inUse.load();
}

const unsigned char kIv[] = "_TKRW_VAULTBLOCK";

// AES-128-CBC and HMAC-SHA256 of the input into out, as the store does.
void seal(const std::vector<unsigned char>& key, const std::string& in, std::string& out, bool encrypt) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.data(), kIv, encrypt ? 1 : 0);
    out.resize(in.size() + 16);
    int n = 0, tail = 0;
    EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(&out[0]), &n,
                     reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
    EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char*>(&out[0]) + n, &tail);
    out.resize(static_cast<size_t>(n + tail));
    EVP_CIPHER_CTX_free(ctx);
    const std::string& signedBytes = encrypt ? out : in;
    unsigned char mac[EVP_MAX_MD_SIZE];
    size_t macLength = 0;
    EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key.data(), key.size(),
              reinterpret_cast<const unsigned char*>(signedBytes.data()), signedBytes.size(), mac, sizeof mac,
              &macLength);
}

}  // namespace

void* operator new(size_t size) {
    void* p = std::malloc(size + 16);
    if (!p) throw std::bad_alloc();
    *static_cast<size_t*>(p) = size;
    const size_t now = g_inUse += size;
    size_t peak = g_peak;
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
    return static_cast<char*>(p) + 16;
}

void operator delete(void* p) noexcept {
    if (!p) return;
    void* block = static_cast<char*>(p) - 16;
    g_inUse -= *static_cast<size_t*>(block);
    std::free(block);
}

void operator delete(void* p, size_t) noexcept {
    operator delete(p);
}

int main(int argc, char** argv) {
    // The folder given, or one of its own under $TMPDIR that goes with the
    // run (declared first, so that it outlives the stores in it).
    const test::TempDir scratch;
    const std::string dir = argc > 1 ? argv[1] : scratch.path();
    base::Configuration::cachePath = dir + "/cache";
    test::StoreOwnerStandIn owner(std::make_shared<platform::LinuxSystem>(dir + "/system"));
    const std::shared_ptr<config::SystemData> data = owner.start();
    config::DiskStore& store = *data->getDiskStore();
    const uint8_t id = store.createContext("bench", -1, true, true);
    const std::vector<unsigned char> key(16, 0x3c);
    const std::string rawPath = dir + "/raw";

    std::printf("%-8s %12s %12s %6s %6s | %12s %12s %6s %6s\n", "value", "create us", "raw us", "ratio",
                "peak", "read us", "raw us", "ratio", "peak");
    for (size_t size : {size_t(4) << 10, size_t(64) << 10, size_t(1) << 20, size_t(8) << 20}) {
        const std::string value(size, 'v');
        const long runs = size >= (size_t(1) << 20) ? 5 : 40;
        std::string sealed;
        seal(key, value, sealed, true);

        // Peaks of one call each, over what was in use before it.
        size_t base = g_inUse;
        resetPeak();
        store.create(id, "k", value);
        const double createPeak = static_cast<double>(g_peak - base) / static_cast<double>(size);
        const double create = bestNsPerRun(
            runs, [&] { store.create(id, "k", value); }, 3);
        const double rawCreate = bestNsPerRun(
            runs,
            [&] {
                std::string out;
                seal(key, value, out, true);
                const int fd = open(rawPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                if (write(fd, out.data(), out.size()) < 0) std::perror("write");
                fsync(fd);
                close(fd);
            },
            3);

        double readPeak = 0;
        {
            std::string fresh;
            base = g_inUse;
            resetPeak();
            store.read(id, "k", fresh, -1, -1);
            readPeak = static_cast<double>(g_peak - base) / static_cast<double>(size);
        }
        std::string back;
        const double read = bestNsPerRun(
            runs, [&] { store.read(id, "k", back, -1, -1); }, 3);
        const double rawRead = bestNsPerRun(
            runs,
            [&] {
                std::string in(sealed.size() + 36, '\0');
                const int fd = open(rawPath.c_str(), O_RDONLY | O_CLOEXEC);
                if (::read(fd, &in[0], in.size()) < 0) std::perror("read");
                close(fd);
                std::string out;
                seal(key, sealed, out, false);
            },
            3);
        std::printf("%5zu KiB %12.1f %12.1f %6.2f %5.1fx | %12.1f %12.1f %6.2f %5.1fx\n", size >> 10,
                    create / 1000, rawCreate / 1000, create / rawCreate, createPeak, read / 1000,
                    rawRead / 1000, read / rawRead, readPeak);
        if (back != value) std::printf("read back differs\n");
    }
    return 0;
}
