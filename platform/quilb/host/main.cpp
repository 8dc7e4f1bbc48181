// quilbhost: the embedded web server as the TV runs it, for one plug-in
// library. It loads the plug-in, mounts it under "/ws/" on a loopback port,
// calls the plug-in's upkeep at the interval it asks for, and supplies the
// TV's objects (platform/tvapp) from a guide file. It listens on loopback
// unless --listen names another of the machine's IPv4 addresses (0.0.0.0:
// all of them), as the TV's server listens on its network.
//
// The server is net::RequestServer: one event loop reads every request
// whole (head and body, each within its time and size) and writes every
// answer from the connection's own queue within a write deadline, so that
// a client that sends slowly or does not read its answer holds no worker
// and no one else's answer. The plug-in's handler runs on the workers
// (--threads) on complete requests only. Each answer ends its connection.
//
//   quilbhost --plugin LIB [--tv GUIDE.json] [--listen ADDR] [--port N]
//             [--threads N] [--per-source N] [--upkeep-divisor N]
//             [--paired ADDR,ADDR...]
//
// --per-source: connections open at once from one client address (16); the
// loopback addresses, the TV's own, may have every place of the table.
// --paired: the addresses of the paired devices (Container::PairedClients,
// which the plug-ins ask for rights): the server ranks them beside the TV's
// own clients among strangers, so that strangers neither take their places,
// their requests' turns nor their answers' room.
// It prints the port it listens on as its first line, then reads one TV
// control command per line on standard input (tvapp::command) and answers
// each with one line; "heap" is answered "heap BYTES", the bytes the
// process's heap holds live (for a test that watches the host's memory
// beside its clients), and "heap peak" "heap peak BYTES", the most it held
// above what it held at the previous "heap peak" (-1: this build does not
// count it; a sanitized build does). It stops when standard input closes.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Container.h"
#include "FakeTv.h"
#include "Log.h"
#include "LogSink.h"
#include "PluginDescriptor.h"
#include "PluginExchange.h"
#include "RateLimitedCount.h"
#include "RequestServer.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QUILBHOST_SANITIZED_HEAP
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUILBHOST_SANITIZED_HEAP
#endif
#ifdef QUILBHOST_SANITIZED_HEAP
// The sanitizer allocator's count of live bytes, the size of a live block,
// and its hooks on every allocation and free.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
extern "C" size_t __sanitizer_get_allocated_size(const volatile void* block);
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, size_t),
                                                         void (*onFree)(const volatile void*));
#endif

namespace {

const char* const kMount = "/ws/";

using quorvex::net::RequestServer;

struct Host {
    PluginDescriptor* descriptor = nullptr;
    std::mutex mutex;
    std::condition_variable stopping;
    bool stop = false;
};

const Container::Logger& hostLog() {
    return Container::Logger::logger("quilbhost");
}

// The server's own records (its counts of refused and dropped clients
// among them) go to the host's log on standard error; standard output
// carries the control answers.
class ServerLog : public quorvex::base::LogSink {
public:
    void receive(const quorvex::base::Log::Message& message) override {
        if (message.level >= quorvex::base::Log::Error)
            hostLog().error("%s", message.text.c_str());
        else if (message.level >= quorvex::base::Log::Warn)
            hostLog().warning("%s", message.text.c_str());
    }
};

// What the server answers for a path nothing serves.
void answerNotFound(quilbhost::PluginResponse& response) {
    response.setStatus(404);
    response.setHeader("Content-Type", "text/plain");
    response.getOutputStream() << "Not found";
}

// On a worker, for one complete request.
void handleRequest(Host& host, RequestServer::Exchange& exchange) {
    // The answer's bytes are counted before they are kept: many clients
    // asking large answers at once cannot make the host build more than
    // the server may hold.
    quilbhost::PluginResponse response([&exchange](size_t bytes) { return exchange.reserve(bytes); });
    if (exchange.truncated()) {
        // The client ended its side before the body it announced.
        exchange.respond(RequestServer::statusReply(400));
        return;
    }
    if (quilbhost::PluginRequest::mounted(exchange.head().uri, kMount)) {
        quilbhost::PluginRequest request(exchange, kMount);
        try {
            host.descriptor->handler(request, response);
        } catch (const Container::DomainException& error) {
            // The plug-in has written its answer already; the server only logs.
            hostLog().error("plug-in raised: %s", error.what());
        } catch (const std::exception& error) {
            hostLog().error("plug-in failed: %s", error.what());
            if (!response.committed()) response.setStatus(500);
        } catch (...) {
            hostLog().error("plug-in failed with an unknown exception");
            if (!response.committed()) response.setStatus(500);
        }
    }
    if (!response.touched()) answerNotFound(response);
    if (response.refused()) {
        // The machine's own clients apart: one of theirs refused is a fault
        // to find, strangers' are the bound at work.
        static quorvex::base::RateLimitedCount ownRefusals(10000), strangerRefusals(10000);
        const bool own = exchange.own();
        uint64_t count = 0;
        if ((own ? ownRefusals : strangerRefusals).add(count))
            hostLog().warning(
                "Answers to %s refused 503, no room for their bytes among the untaken replies: %llu",
                own ? "the machine's own clients" : "clients on the network",
                static_cast<unsigned long long>(count));
    }
    quilbhost::PluginResponse::Reply reply = response.reply(exchange.method() == "HEAD");
    exchange.respond(std::move(reply.head), std::move(reply.body));
}

// The limits of one connection. The plug-ins take bodies of up to 2 MiB;
// past that the server answers 413 before a byte of the body is read.
RequestServer::Settings serverSettings(size_t workers, size_t perSource) {
    RequestServer::Settings settings;
    settings.connectionsPerSource = perSource;
    settings.maxConnections = 256;
    // The TV's own clients (its browser's pages) may have the whole table.
    settings.connectionsPerLoopbackSource = settings.maxConnections;
    settings.headTimeoutMs = 3000;
    // A body that was announced but does not come holds its connection no
    // longer than a few seconds more than a slow head would.
    settings.requestTimeoutMs = 5000;
    // An answer goes out at 64 KiB per 10 s at least, whatever its size.
    settings.writeTimeoutMs = 10000;
    settings.writeProgressBytes = 65536;
    // What one address leaves untaken: a few large answers (one alone may
    // be larger, as the whole programme list of a large guide is); and what
    // all of them together do: eight of the largest guide's whole list.
    settings.outputBytesPerSource = 32 << 20;
    settings.outputBytesInTotal = 192 << 20;
    settings.maxHeadBytes = 16384;
    settings.maxBodyBytes = 2097152;
    settings.workers = workers;
    // Nearly every connection may have its request waiting for a worker: a
    // request queued costs no more than one being read. Not every one: a
    // request queued or in a worker does not give way, and at a full table
    // one stranger's connection at least must be able to give its place to
    // the TV's own client. A request that would wait over a second is told
    // at once: a client gives up a few seconds after it asked, its answer's
    // time included.
    settings.queueLimit = settings.maxConnections - std::min(settings.maxConnections - 1, workers + 1);
    settings.queueWaitMs = 1000;
    return settings;
}

// What the heap holds live: the sanitizer's count, whose allocator keeps
// freed memory resident for a while, else the C library's.
unsigned long long liveHeapBytes() {
#ifdef QUILBHOST_SANITIZED_HEAP
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

#ifdef QUILBHOST_SANITIZED_HEAP
// Live bytes as the hooks count them from their start, and the most they
// came to since the last reading of it.
std::atomic<long long> hookedLive{0};
std::atomic<long long> hookedPeak{0};

void countAllocation(const volatile void*, size_t bytes) {
    const long long live = hookedLive.fetch_add(static_cast<long long>(bytes), std::memory_order_relaxed) +
                           static_cast<long long>(bytes);
    long long peak = hookedPeak.load(std::memory_order_relaxed);
    while (live > peak && !hookedPeak.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
    }
}

void countFree(const volatile void* block) {
    // The block is still live while its hook runs.
    if (block)
        hookedLive.fetch_sub(static_cast<long long>(__sanitizer_get_allocated_size(block)),
                             std::memory_order_relaxed);
}
#endif

// Starts counting the heap's peak; false when this build cannot.
bool countHeapPeak() {
#ifdef QUILBHOST_SANITIZED_HEAP
    return __sanitizer_install_malloc_and_free_hooks(countAllocation, countFree) != 0;
#else
    return false;
#endif
}

// The most the heap held live above what it held at the previous reading
// (or at the start of counting); -1 when it is not counted.
long long heapPeakBytes(bool counted) {
#ifdef QUILBHOST_SANITIZED_HEAP
    static long long base = 0;
    if (!counted) return -1;
    const long long live = hookedLive.load(std::memory_order_relaxed);
    const long long rise = hookedPeak.exchange(live, std::memory_order_relaxed) - base;
    base = live;
    return rise;
#else
    (void)counted;
    return -1;
#endif
}

void upkeepOnce(Host& host) {
    try {
        host.descriptor->runUpkeep();
    } catch (const std::exception& error) {
        hostLog().error("plug-in upkeep raised: %s", error.what());
    }
}

void runUpkeep(Host& host, double divisor) {
    const int interval = host.descriptor->getUpkeepInterval ? host.descriptor->getUpkeepInterval() : 0;
    if (interval <= 0 || !host.descriptor->runUpkeep) return;
    const auto period = std::chrono::duration<double>(interval / divisor);
    std::unique_lock<std::mutex> lock(host.mutex);
    while (!host.stopping.wait_for(lock, period, [&] { return host.stop; })) {
        lock.unlock();
        upkeepOnce(host);
        lock.lock();
    }
}

std::vector<std::string> splitList(const std::string& text) {
    std::vector<std::string> items;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t comma = text.find(',', start);
        const std::string item =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!item.empty()) items.push_back(item);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return items;
}

int usage() {
    std::fprintf(stderr,
                 "usage: quilbhost --plugin LIB [--tv GUIDE.json] [--listen ADDR] [--port N] [--threads N] "
                 "[--per-source N] [--upkeep-divisor N] [--paired ADDR,...]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // Answers of megabytes are built and freed by many workers at once: each
    // is mapped on its own and given back whole when freed, instead of
    // staying in the workers' heaps once the reply has gone (the allocator
    // would otherwise raise this bound after the first large free).
    mallopt(M_MMAP_THRESHOLD, 256 << 10);
    std::string plugin, guide, address = "127.0.0.1", port = "0";
    long threads = 8, perSource = 16;
    double divisor = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc) return usage();
        const std::string value = argv[++i];
        if (option == "--plugin")
            plugin = value;
        else if (option == "--tv")
            guide = value;
        else if (option == "--listen")
            address = value;
        else if (option == "--port")
            port = value;
        else if (option == "--threads")
            threads = std::atol(value.c_str());
        else if (option == "--per-source")
            perSource = std::atol(value.c_str());
        else if (option == "--upkeep-divisor")
            divisor = std::atof(value.c_str());
        else if (option == "--paired")
            Container::PairedClients::set(splitList(value));
        else
            return usage();
    }
    if (plugin.empty() || divisor <= 0 || threads <= 0 || perSource <= 0) return usage();
    if (!guide.empty()) {
        const std::string problem = tvapp::loadGuide(guide);
        if (!problem.empty()) {
            std::fprintf(stderr, "quilbhost: %s\n", problem.c_str());
            return 1;
        }
    }

    void* library = dlopen(plugin.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "quilbhost: %s\n", dlerror());
        return 1;
    }
    auto entry = reinterpret_cast<PluginMainEntryFunction>(dlsym(library, "pluginMainEntry"));
    Host host;
    if (!entry || entry(nullptr, &host.descriptor) != 0 || !host.descriptor || !host.descriptor->handler) {
        std::fprintf(stderr, "quilbhost: %s has no usable pluginMainEntry\n", plugin.c_str());
        return 1;
    }

    // The log keeps its sinks only while their owner does.
    const auto serverLog = std::make_shared<ServerLog>();
    quorvex::base::Log::addSink(serverLog, false);
    const std::string listening = address + ":" + port;
    RequestServer::Settings settings =
        serverSettings(static_cast<size_t>(threads), static_cast<size_t>(perSource));
    settings.paired = [](uint32_t address) {
        char text[INET_ADDRSTRLEN];
        const in_addr v4{htonl(address)};
        return inet_ntop(AF_INET, &v4, text, sizeof text) && Container::PairedClients::contains(text);
    };
    RequestServer server;
    if (!server.start(listening, settings,
                      [&host](RequestServer::Exchange& exchange) { handleRequest(host, exchange); })) {
        std::fprintf(stderr, "quilbhost: cannot listen on %s\n", listening.c_str());
        return 1;
    }
    std::printf("%d\n", server.port());
    std::fflush(stdout);

    const bool peakCounted = countHeapPeak();
    std::thread upkeep([&] { runUpkeep(host, divisor); });
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.empty()) continue;
        if (line == "heap")
            std::printf("heap %llu\n", liveHeapBytes());
        else if (line == "heap peak")
            std::printf("heap peak %lld\n", heapPeakBytes(peakCounted));
        else
            std::printf("%s\n", tvapp::command(line).c_str());
        std::fflush(stdout);
    }
    {
        std::lock_guard<std::mutex> lock(host.mutex);
        host.stop = true;
    }
    host.stopping.notify_all();
    upkeep.join();
    server.stop();
    dlclose(library);
    return 0;
}
