// zqbinderd [--debug-version N] [--admin] [--hang-ms MS] [--allow-uid UID]...
//           [--connections-per-user N] [--service-wait-ms MS] [--unread-ms MS]:
// the IPC driver and service manager of the processes of one network
// namespace, on the abstract address "zqbinder"; with --admin also the
// debug-channel admin address "zqbinder.admin" for tests. A two-way call
// whose sender has waited MS milliseconds (1000 unless given) is listed as
// hung. Service names may be added by root and the broker's own user, and
// by each user given with --allow-uid. A user other than those two holds
// at most N connections (256 unless given). A wait for a service name
// that does not come ends with a time-out after MS milliseconds (60000
// unless given). A thread that leaves a return unread MS milliseconds
// (--unread-ms, 10000 unless given) ends. Runs until its standard input ends; the line "heap" on
// it is answered with "heap N", the bytes its heap holds live.
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "ZqBroker.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZQBINDERD_SANITIZED_HEAP
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZQBINDERD_SANITIZED_HEAP
#endif
#endif
#ifdef ZQBINDERD_SANITIZED_HEAP
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

// What the heap holds live: the sanitizer's count, whose allocator keeps
// freed memory resident for a while, else the C library's.
size_t LiveHeapBytes() {
#ifdef ZQBINDERD_SANITIZED_HEAP
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

// A positive number, or 0.
int PositiveArgument(const char* text) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && value > 0 && value <= 1 << 20
               ? static_cast<int>(value)
               : 0;
}

}  // namespace

int main(int argc, char** argv) {
    QZR0400::ZqBroker::Options options;
    bool admin = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--debug-version") == 0 && i + 1 < argc) {
            options.debugVersion = std::atoi(argv[++i]);
            if (options.debugVersion < 0 || options.debugVersion > 2) options.debugVersion = 0;
        } else if (std::strcmp(argv[i], "--hang-ms") == 0 && i + 1 < argc) {
            options.hangMs = std::atoi(argv[++i]);
            if (options.hangMs < 1) options.hangMs = 1;
        } else if (std::strcmp(argv[i], "--allow-uid") == 0 && i + 1 < argc) {
            char* end = nullptr;
            errno = 0;
            const unsigned long uid = std::strtoul(argv[++i], &end, 10);
            if (errno != 0 || end == argv[i] || *end != '\0' || uid >= static_cast<uid_t>(-1) ||
                argv[i][0] == '-') {
                std::fprintf(stderr, "zqbinderd: --allow-uid takes a user id, not %s\n", argv[i]);
                return 2;
            }
            options.allowedUids.push_back(static_cast<uid_t>(uid));
        } else if (std::strcmp(argv[i], "--connections-per-user") == 0 && i + 1 < argc) {
            const int connections = PositiveArgument(argv[++i]);
            options.limits.perUser[QZR0400::ZqUserLedger::CONNECTIONS] = static_cast<size_t>(connections);
            if (!connections) {
                std::fprintf(stderr, "zqbinderd: --connections-per-user takes a positive number, not %s\n",
                             argv[i]);
                return 2;
            }
        } else if (std::strcmp(argv[i], "--unread-ms") == 0 && i + 1 < argc) {
            options.unreadMs = PositiveArgument(argv[++i]);
            if (!options.unreadMs) {
                std::fprintf(stderr, "zqbinderd: --unread-ms takes a positive number, not %s\n", argv[i]);
                return 2;
            }
        } else if (std::strcmp(argv[i], "--service-wait-ms") == 0 && i + 1 < argc) {
            options.serviceWaitMs = PositiveArgument(argv[++i]);
            if (!options.serviceWaitMs) {
                std::fprintf(stderr, "zqbinderd: --service-wait-ms takes a positive number, not %s\n",
                             argv[i]);
                return 2;
            }
        } else if (std::strcmp(argv[i], "--admin") == 0) {
            admin = true;
        } else {
            std::fprintf(
                stderr,
                "usage: zqbinderd [--debug-version 0|1|2] [--admin] [--hang-ms MS] [--allow-uid UID]... "
                "[--connections-per-user N] [--service-wait-ms MS] [--unread-ms MS]\n");
            return 2;
        }
    }
    // Every process and thread of the namespace holds a connection: as
    // many descriptors as the system lets the broker have.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    // A message's or an answer's buffer goes back to the system when it is
    // freed, not into the heap: glibc raises its mapping threshold after
    // the first such buffer is freed unless the threshold is set.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    QZR0400::ZqBroker broker(options);
    if (!broker.Listen(QZR0400::kZqBrokerAddress)) {
        std::perror("zqbinderd: bind");
        return 1;
    }
    if (admin && !broker.ListenAdmin(QZR0400::kZqAdminAddress)) {
        std::perror("zqbinderd: bind admin");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    // Standard input's end ends the broker (a pipe's end it watches); its
    // lines ask what it holds.
    int stop[2];
    if (pipe2(stop, O_CLOEXEC) != 0) {
        std::perror("zqbinderd: pipe");
        return 1;
    }
    std::thread input([&stop] {
        for (std::string line; std::getline(std::cin, line);) {
            if (line != "heap") continue;
            std::printf("heap %zu\n", LiveHeapBytes());
            std::fflush(stdout);
        }
        close(stop[1]);
    });
    input.detach();
    broker.Run(stop[0]);
    return 0;
}
