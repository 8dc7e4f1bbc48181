// The curl multi thread against libcurl's multi interface used directly, in
// the same run, on the same local nginx: GETs of a 1 KiB object with the
// same number of transfers kept running (10 plain, 6 HTTPS), the thread
// with its probe pass and own connections, libcurl with its own connects
// and no probe pass. Each side keeps its window full from the completion
// callback; latency runs from the add to the completion. Figures are the
// best of three rounds run in turn with the other side's.
//   scripts/build && build/bench/curl_multi_thread_bench [gets]
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "CurlMultiThread.h"
#include "Thread.h"
#include "TlsNginx.h"

using namespace quorvex::net;
using Clock = std::chrono::steady_clock;

namespace {

struct Figures {
    double perSecond = 0;
    double p99Ms = 0;
    bool failed = false;
};

size_t discard(char*, size_t size, size_t count, void*) {
    return size * count;
}

CURL* newEasy(const std::string& url, const std::string& caFile) {
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &discard);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    if (!caFile.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, caFile.c_str());
    return easy;
}

Figures summarise(std::vector<double> latencies, double seconds, bool failed) {
    Figures figures;
    figures.perSecond = latencies.size() / seconds;
    std::sort(latencies.begin(), latencies.end());
    figures.p99Ms = latencies[latencies.size() * 99 / 100];
    figures.failed = failed;
    return figures;
}

// The thread: `window` requests outstanding, the next added from the
// completion callback on the loop thread.
class ThreadRun {
public:
    ThreadRun(CurlMultiThread& thread, const std::string& url, const std::string& caFile, int count,
              int window)
        : m_thread(thread), m_count(count) {
        for (int i = 0; i < window; ++i) m_slots.push_back({this, newEasy(url, caFile), Clock::now()});
    }
    ~ThreadRun() {
        for (Slot& slot : m_slots) curl_easy_cleanup(slot.easy);
    }

    Figures run() {
        const auto start = Clock::now();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (Slot& slot : m_slots) addLocked(slot);
        }
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return static_cast<int>(m_latencies.size()) == m_count; });
        return summarise(m_latencies, std::chrono::duration<double>(Clock::now() - start).count(), m_failed);
    }

private:
    struct Slot {
        ThreadRun* run;
        CURL* easy;
        Clock::time_point added;
    };

    void addLocked(Slot& slot) {
        if (m_added == m_count) return;
        ++m_added;
        slot.added = Clock::now();
        m_thread.addCallbackRequest(slot.easy, &completed, &slot);
    }
    static void completed(long status, int result, void* user) {
        Slot& slot = *static_cast<Slot*>(user);
        ThreadRun& self = *slot.run;
        std::lock_guard<std::mutex> lock(self.m_mutex);
        self.m_latencies.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - slot.added).count());
        if (result != CURLE_OK || status != 200) self.m_failed = true;
        self.addLocked(slot);
        self.m_changed.notify_all();
    }

    CurlMultiThread& m_thread;
    const int m_count;
    std::vector<Slot> m_slots;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<double> m_latencies;
    int m_added = 0;
    bool m_failed = false;
};

// libcurl's multi interface alone: the same window, at most that many
// connections kept alive.
Figures plainMulti(const std::string& url, const std::string& caFile, int count, int window) {
    CURLM* multi = curl_multi_init();
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, static_cast<long>(window));
    curl_multi_setopt(multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, static_cast<long>(window));
    curl_multi_setopt(multi, CURLMOPT_PIPELINING, 0L);
    std::vector<CURL*> handles;
    std::vector<Clock::time_point> added(window);
    std::vector<double> latencies;
    bool failed = false;
    int started = 0;
    const auto start = Clock::now();
    for (int i = 0; i < window && started < count; ++i, ++started) {
        handles.push_back(newEasy(url, caFile));
        curl_easy_setopt(handles.back(), CURLOPT_PRIVATE, reinterpret_cast<void*>(static_cast<intptr_t>(i)));
        added[i] = Clock::now();
        curl_multi_add_handle(multi, handles.back());
    }
    while (static_cast<int>(latencies.size()) < count) {
        int running = 0;
        curl_multi_perform(multi, &running);
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg != CURLMSG_DONE) continue;
            CURL* easy = message->easy_handle;
            long status = 0;
            curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
            if (message->data.result != CURLE_OK || status != 200) failed = true;
            char* slot = nullptr;
            curl_easy_getinfo(easy, CURLINFO_PRIVATE, &slot);
            const size_t i = static_cast<size_t>(reinterpret_cast<intptr_t>(slot));
            latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - added[i]).count());
            curl_multi_remove_handle(multi, easy);
            if (started < count) {
                ++started;
                added[i] = Clock::now();
                curl_multi_add_handle(multi, easy);
            }
        }
        if (static_cast<int>(latencies.size()) < count) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    for (CURL* easy : handles) curl_easy_cleanup(easy);
    curl_multi_cleanup(multi);
    return summarise(latencies, seconds, failed);
}

}  // namespace

int main(int argc, char** argv) {
    const int gets = argc > 1 ? std::atoi(argv[1]) : 1000;
    curl_global_init(CURL_GLOBAL_ALL);
    TlsNginx peer;
    if (!peer.start()) return 1;
    const std::string caFile = peer.ca.certificate().certificatePath;
    const struct {
        const char* name;
        std::string url;
        std::string caFile;
        int window;
    } cases[] = {
        {"HTTP", peer.plainBase() + "/small.bin", "", 10},
        {"HTTPS", peer.secureBase() + "/small.bin", caFile, 6},
    };
    bool failed = false;
    for (const auto& c : cases) {
        CurlMultiThread thread(&THREAD_HTTP_PROXY);
        // Warm-up: nginx, the kernel and both sides' code paths.
        ThreadRun(thread, c.url, c.caFile, 100, c.window).run();
        plainMulti(c.url, c.caFile, 100, c.window);
        Figures ours, theirs;
        ours.p99Ms = theirs.p99Ms = 1e9;
        for (int round = 0; round < 3; ++round) {
            const Figures a = ThreadRun(thread, c.url, c.caFile, gets, c.window).run();
            const Figures b = plainMulti(c.url, c.caFile, gets, c.window);
            ours.perSecond = std::max(ours.perSecond, a.perSecond);
            ours.p99Ms = std::min(ours.p99Ms, a.p99Ms);
            theirs.perSecond = std::max(theirs.perSecond, b.perSecond);
            theirs.p99Ms = std::min(theirs.p99Ms, b.p99Ms);
            failed = failed || a.failed || b.failed;
        }
        std::printf(
            "%s GET 1 KiB x %d, %d at a time: multi thread %.0f req/s p99 %.2f ms; curl multi %.0f req/s p99 "
            "%.2f ms; throughput ratio %.2f, p99 ratio %.2f\n",
            c.name, gets, c.window, ours.perSecond, ours.p99Ms, theirs.perSecond, theirs.p99Ms,
            ours.perSecond / theirs.perSecond, ours.p99Ms / theirs.p99Ms);
    }
    curl_global_cleanup();
    if (failed) std::fprintf(stderr, "some transfers failed\n");
    return failed ? 1 : 0;
}
