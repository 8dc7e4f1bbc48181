#ifndef QUORVEX_ASE_TESTS_DOWNLOADDRIVER_H
#define QUORVEX_ASE_TESTS_DOWNLOADDRIVER_H

#include <algorithm>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/types.h>

#include "AsyncHttpSocketClient.h"
#include "BaseTrackDownloader2.h"
#include "IHttpRequestManager.h"
#include "IpConnectivityManager.h"
#include "NetNamespace.h"
#include "PoolMediaRequest.h"

namespace quorvex {
namespace ase {
namespace test {

// The count bytes of the file at path from byte first.
inline std::string fileSlice(const std::string& path, int64_t first, int64_t count) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(first);
    std::string bytes(static_cast<size_t>(count), '\0');
    in.read(&bytes[0], count);
    return bytes;
}

// The bytes the hostile peer's media mode serves from byte first.
inline std::string patternSlice(int64_t first, int64_t count) {
    std::string bytes;
    for (int64_t i = first; i < first + count; ++i) bytes.push_back(static_cast<char>(i % 251));
    return bytes;
}

// The processes of the nginx whose folder is dir: its master first, then
// its workers (the master's children).
inline std::vector<pid_t> nginxProcesses(const std::string& dir) {
    std::ifstream pidFile(dir + "/nginx.pid");
    pid_t master = 0;
    pidFile >> master;
    std::vector<pid_t> found;
    if (master <= 0) return found;
    found.push_back(master);
    DIR* proc = opendir("/proc");
    while (dirent* entry = proc ? readdir(proc) : nullptr) {
        const pid_t pid = static_cast<pid_t>(atoi(entry->d_name));
        if (pid <= 0) continue;
        std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
        std::string line;
        std::getline(stat, line);
        const size_t close = line.rfind(')');
        if (close == std::string::npos || close + 2 > line.size()) continue;
        std::istringstream rest(line.substr(close + 2));
        char state;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent == master) found.push_back(pid);
    }
    if (proc) closedir(proc);
    return found;
}

// Gives a namespace's loopback the rate (Mbit/s) through tbf, with an
// Ethernet-sized MTU: loopback frames of 64 KiB would never pass a bucket
// smaller than one frame.
inline bool shapeLoopback(const quorvex::test::NetNamespace& ns, const std::string& rateMbit) {
    return ns.ip({"link", "set", "lo", "mtu", "1500"}) &&
           ns.run({"tc", "qdisc", "add", "dev", "lo", "root", "tbf", "rate", rateMbit + "mbit", "burst",
                   "32kb", "latency", "200ms"});
}

// Plays the request manager for track downloaders: hands out one URL
// request task per fragment of a resource, takes returned tasks back
// rewound, and runs the download loop (select, connection events, timed
// work) on the test's thread until every fragment is complete.
class DownloadDriver : public IHttpRequestManager {
public:
    struct Fragment {
        ByteRange range;
        std::shared_ptr<PoolMediaRequest> request;
        std::shared_ptr<UrlRequestTask> task;
        int done = 0;
    };

    DownloadDriver() {
        net::AsyncHttpSocketClient::create(client, &settings, nullptr, nullptr, nullptr);
        client->init();
    }
    ~DownloadDriver() override { client->deinit(); }

    // Fragments of the sizes given, back to back from byte first of url.
    void addFragments(const std::string& url, int64_t first, const std::vector<int64_t>& sizes,
                      uint32_t blockSize = 4096) {
        auto manifestUrl = std::make_shared<ManifestUrl>();
        manifestUrl->url = net::AseUrl(url);
        manifestUrl->serverId = 7;
        for (int64_t size : sizes) {
            Fragment fragment;
            fragment.range = ByteRange{first, first + size - 1};
            fragment.request = std::make_shared<PoolMediaRequest>(fragment.range, blockSize);
            fragment.request->keepBytes = keepBytes;
            fragment.request->m_urls.push_back(manifestUrl);
            fragment.task = std::make_shared<UrlRequestTask>(
                0,
                std::make_shared<MediaRequestTask>(static_cast<int32_t>(fragments.size()), fragment.request));
            m_queue.push_back(fragment.task);
            fragments.push_back(fragment);
            first += size;
        }
    }

    int getUrlRequest(uint32_t, std::shared_ptr<UrlRequestTask>& task) override {
        if (m_queue.empty()) return -10;
        task = m_queue.front();
        m_queue.pop_front();
        task->setSequenceNumber(++m_sequence);
        task->setUrls(task->getMediaRequestTask()->getRequest()->getUrls());
        task->setCurrentUrlIndex(0);
        task->setTimeLimit(timeLimit);
        return 0;
    }
    void returnUrlRequest(const std::shared_ptr<UrlRequestTask>& task) override {
        ++returned;
        task->setSequenceNumber(0);
        task->rewind();
        m_queue.push_front(task);
    }
    void urlRequestDone(const std::shared_ptr<UrlRequestTask>& task) override {
        for (Fragment& fragment : fragments)
            if (fragment.task == task) ++fragment.done;
    }
    bool mayDownload(int32_t) override {
        ++bufferChecks;
        return bufferRoom;
    }
    void pipeliningFailed(uint32_t) override { ++pipeliningFailures; }
    void addBandwidthSample(uint32_t, uint32_t bytes, const net::MicroTime&) override {
        sampledBytes += bytes;
    }
    void flushBandwidthSamples() override {}
    void addActiveTransfer(uint32_t, int32_t) override { ++activeTransfers; }
    void removeActiveTransfer(uint32_t, int32_t) override { --activeTransfers; }

    // Every fragment completed once, its stored bytes those of source
    // (first byte, count) and every block handed on once.
    void expectByteExact(const std::function<std::string(int64_t, int64_t)>& source) const {
        for (const Fragment& fragment : fragments) {
            EXPECT_EQ(fragment.done, 1) << fragment.range.first;
            EXPECT_TRUE(fragment.request->storedBytes() ==
                        source(fragment.range.first, expectedLength(fragment.range)))
                << "fragment at " << fragment.range.first;
            for (const auto& block : fragment.request->provided)
                EXPECT_EQ(block.second, 1) << fragment.range.first << " block " << block.first;
        }
    }

    bool allDone() const {
        return std::all_of(fragments.begin(), fragments.end(), [](const Fragment& f) { return f.done > 0; });
    }

    // The loop of the request manager, without its pass sleep. The last
    // non-zero result of the downloader is kept in lastResult; -69 ends the
    // loop, as the request manager then replaces the downloader.
    void run(BaseTrackDownloader2& downloader, int limitMs = 30000) {
        const net::MicroTime end = net::MicroTime::now() + net::MicroTime(int64_t(limitMs) * 1000);
        std::vector<std::shared_ptr<net::IAsyncHttpConnection>> ready;
        while (!allDone() && net::MicroTime::now() < end) {
            net::MicroTime now = net::MicroTime::now();
            const net::MicroTime wake = downloader.nextWakeTime();
            const net::MicroTime wait = std::min(wake - now, net::MicroTime(20000));
            if (client->wait(ready, wait) & net::IAsyncHttpClient::WAKE) client->consumeWake();
            now = net::MicroTime::now();
            for (const auto& connection : ready) {
                const int result = downloader.onConnectionEvents(now, {connection});
                if (result != 0) lastResult = result;
                if (result == -69) return;
            }
            if (downloader.nextWakeTime() <= now) {
                const int result = downloader.process(now);
                if (result != 0) lastResult = result;
                if (result == -69) return;
            }
            if (afterPass) afterPass();
        }
    }

    net::IpConnectivityManager settings;
    std::shared_ptr<net::IAsyncHttpClient> client;
    std::vector<Fragment> fragments;
    net::MicroTime timeLimit = net::MicroTime::INFINITE;
    // Whether fragments keep a copy of their bytes for comparison.
    bool keepBytes = true;
    int returned = 0;
    int pipeliningFailures = 0;
    // What mayDownload answers, and how often it was asked.
    bool bufferRoom = true;
    int bufferChecks = 0;
    int activeTransfers = 0;
    uint64_t sampledBytes = 0;
    int lastResult = 0;
    // Called after every pass of run, for checks while the work goes on.
    std::function<void()> afterPass;

private:
    std::deque<std::shared_ptr<UrlRequestTask>> m_queue;
    int32_t m_sequence = 0;
};

}  // namespace test
}  // namespace ase
}  // namespace quorvex

#endif
