// Asynchronous peer requests of multi-device control against nginx, beside
// curl's own --parallel transfers of the same URLs in the same run:
// requests per second each way.
//
//   trelk_http_bench [--requests N]     (default 2000)
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include "CurlMultiThread.h"
#include "ITrelk.h"
#include "PeerProcess.h"
#include "ProcessRunner.h"
#include "QuietListener.h"
#include "TempDir.h"
#include "TestPaths.h"
#include "TrelkHttpClient.h"
#include "TrelkInternal.h"

using namespace quorvex;

namespace {

// Counts the answers with status 200.
class Counter : public trelk::QuietListener {
public:
    void httpResponse(const std::string&, int32_t, int64_t, int32_t code, const std::string&,
                      const std::string&) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++(code == 200 ? m_ok : m_failed);
        m_changed.notify_all();
    }
    bool waitFor(int count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(120), [&] { return m_ok + m_failed >= count; });
    }
    int failed() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_failed;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_ok = 0;
    int m_failed = 0;
};

double seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    int requests = 2000;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--requests") == 0) requests = std::atoi(argv[i + 1]);
    test::PeerProcess nginx;
    if (!nginx.startPython(test::sourcePath("tests/peers/nginx_peer.py"), {"--size", "1024"})) return 1;
    const std::string url = "http://127.0.0.1:" + std::to_string(nginx.port()) + "/small.bin";

    Counter counter;
    trelk::TrelkInternal::getInstance()->addListener(&counter);
    auto curlThread = std::make_unique<net::CurlMultiThread>(&THREAD_TRELK_CURL_MULTI);
    trelk::sendHttpRequestAsync(curlThread.get(), url, "", "", 0, 10, true, "bench");  // warm-up
    counter.waitFor(1);
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < requests; ++i)
        trelk::sendHttpRequestAsync(curlThread.get(), url, "", "", i, 10, true, "bench");
    if (!counter.waitFor(requests + 1)) return 2;
    const double ours = requests / seconds(start);
    // The same requests one after another on this thread, without the curl
    // thread: what one request costs the client itself.
    const int syncRequests = requests / 4;
    start = std::chrono::steady_clock::now();
    for (int i = 0; i < syncRequests; ++i) trelk::sendHttpRequestSync(url, "", "", i, 10, true, "bench");
    const double sync = syncRequests / seconds(start);
    trelk::freeOutstandingHttpRequests(curlThread.get());
    curlThread.reset();
    trelk::TrelkInternal::getInstance()->removeListener(&counter);

    test::TempDir dir;
    std::string config;
    for (int i = 0; i < requests; ++i) config += "url = \"" + url + "\"\noutput = \"/dev/null\"\n";
    const std::string file = dir.write("urls.conf", config);
    start = std::chrono::steady_clock::now();
    const test::CommandResult curl =
        test::runCommand({"curl", "-s", "--parallel", "--parallel-max", "10", "-K", file});
    const double theirs = requests / seconds(start);
    std::printf(
        "peer requests/s: ours %.0f async (failed %d), %.0f one at a time; curl --parallel %.0f (exit %d); "
        "ratio %.2f\n",
        ours, counter.failed(), sync, theirs, curl.exitCode, ours / theirs);
    return 0;
}
