// The curl-based HTTP of the network stack against libcurl used directly,
// in the same run, on the same local nginx (HTTPS with a test CA, leaf for
// IP 127.0.0.1, so that neither side resolves a name):
//  1. HTTPS POSTs of 1 KiB to one host, one at a time (the control-protocol
//     pattern): median latency of HttpStream2 against one curl easy handle
//     with keep-alive;
//  2. HTTPS GETs of a 1 KiB object: requests per second of the HTTP service
//     thread (at most six transfers) against curl multi keeping six
//     transfers running;
//  3. plain GETs of the 1 KiB object: requests per second of the service
//     thread (pipelined on three connections) against curl multi on three
//     keep-alive connections.
// Each figure is the best of three rounds run in turn with the other side's.
// Both sides send the same request lines and headers where the stack lets
// them (HTTP/1.1, Accept-Encoding offered, no Expect) and read the same
// bodies; the service thread also copies each body into its request object.
//   scripts/build && build/bench/curl_bench [posts] [https gets] [plain gets]
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "BenchSmoke.h"
#include "CurlMulti.h"
#include "HttpLib.h"
#include "HttpServiceThread.h"
#include "HttpStream2.h"
#include "Thread.h"
#include "Time.h"
#include "TlsNginx.h"

using namespace quorvex::net;

namespace {

double seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

size_t discard(char*, size_t size, size_t count, void*) {
    return size * count;
}

const std::string kBody(1024, 'p');

std::vector<double> streamPosts(const std::string& url, int count) {
    HttpStream2 stream(HttpLib::instance());
    IHttpStream::Request request;
    request.method = IHttpStream::POST;
    request.url = url;
    request.body.assign(kBody.begin(), kBody.end());
    std::vector<double> latencies;
    for (int i = 0; i < count; ++i) {
        const auto start = std::chrono::steady_clock::now();
        stream.perform(request);
        latencies.push_back(seconds(start) * 1000);
        if (!stream.getError().ok() || stream.getHttpStatus() != 200) {
            std::fprintf(stderr, "HttpStream2 POST failed: %s\n", stream.getError().toString().c_str());
            return {};
        }
        stream.reset();
    }
    return latencies;
}

std::vector<double> easyPosts(const std::string& url, const std::string& caFile, int count) {
    CURL* easy = curl_easy_init();
    curl_slist* headers = curl_slist_append(nullptr, "Expect:");
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_CAINFO, caFile.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, kBody.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(kBody.size()));
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard);
    std::vector<double> latencies;
    for (int i = 0; i < count; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const CURLcode result = curl_easy_perform(easy);
        latencies.push_back(seconds(start) * 1000);
        if (result != CURLE_OK) {
            std::fprintf(stderr, "curl POST failed: %s\n", curl_easy_strerror(result));
            latencies.clear();
            break;
        }
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(easy);
    return latencies;
}

// Counts completed requests and their body bytes.
class Counter {
public:
    void done(int result, size_t bytes) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (result != 0) ++m_failed;
        m_bytes += bytes;
        if (++m_done == m_expected) m_finished.notify_all();
    }
    void expect(int count) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_expected = count;
        m_done = m_failed = 0;
        m_bytes = 0;
    }
    // False when a request failed or a body was not the object's size.
    bool wait(size_t objectSize) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_finished.wait(lock, [this] { return m_done == m_expected; });
        return m_failed == 0 && m_bytes == objectSize * static_cast<size_t>(m_expected);
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_finished;
    int m_expected = 0, m_done = 0, m_failed = 0;
    size_t m_bytes = 0;
};

class CountedRequest : public HttpServiceRequest {
public:
    CountedRequest(const AseUrl& url, Counter& counter) : HttpServiceRequest(GET, url), m_counter(counter) {}
    void setResponseHeaders(const HttpHeaderList&) override {}
    void setResponseBody(const quorvex::base::DataBuffer& body) override {
        m_bytes = static_cast<size_t>(body.size());
    }
    void complete(int32_t result, int32_t, const RequestTiming&) override { m_counter.done(result, m_bytes); }

private:
    Counter& m_counter;
    size_t m_bytes = 0;
};

int acceptChain(int preverify, X509_STORE_CTX*, void*) {
    return preverify;
}

// Requests per second of `count` requests added at once.
double serviceThread(HttpServiceThread& thread, const std::string& url, bool secure, int count) {
    const auto trusted = std::make_shared<std::vector<X509*>>(HttpLib::instance()->getData()->caCertificates);
    Counter counter;
    counter.expect(count);
    std::vector<std::shared_ptr<CountedRequest>> requests;
    for (int i = 0; i < count; ++i)
        requests.push_back(std::make_shared<CountedRequest>(AseUrl(url), counter));
    const auto start = std::chrono::steady_clock::now();
    for (const auto& request : requests) {
        if (secure) {
            thread.addSecureRequest(request, MicroTime::ZERO, trusted, acceptChain, true);
        } else {
            thread.addRequest(request, MicroTime::ZERO);
        }
    }
    const bool ok = counter.wait(1024);
    const double elapsed = seconds(start);
    if (!ok) std::fprintf(stderr, "service thread: some requests failed\n");
    return count / elapsed;
}

std::string g_caFile;

// The same request options as the stream's: HTTP/1.1, encodings offered,
// the test CA.
void secureOptions(CURL* easy) {
    curl_easy_setopt(easy, CURLOPT_CAINFO, g_caFile.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
}

double curlMulti(const std::string& url, int warm, int count, int parallel, long connections) {
    const CurlMultiRun run = runCurlMulti(url, warm, count, parallel, connections, secureOptions);
    if (run.failed || run.bytes != 1024 * static_cast<size_t>(warm + count))
        std::fprintf(stderr, "curl multi: some transfers failed\n");
    return run.perSecond;
}

}  // namespace

int main(int argc, char** argv) {
    const int posts = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int secureGets = argc > 2 ? std::atoi(argv[2]) : 10000;
    const int plainGets = argc > 3 ? std::atoi(argv[3]) : 50000;

    TlsNginx peer;
    if (!peer.start()) return 1;
    const std::string secure = peer.secureBase();
    const std::string plain = peer.plainBase();

    quorvex::base::Time::setCurrentTime(quorvex::base::Time(static_cast<uint64_t>(time(nullptr)) * 1000));
    HttpLib lib;
    const std::string& pem = peer.ca.certificate().certificatePem;
    lib.init(pem.data(), static_cast<int32_t>(pem.size()));
    HttpLib::setInstance(&lib);
    const std::string caFile = peer.ca.certificate().certificatePath;
    g_caFile = caFile;

    // A first round of each warms nginx, the kernel and both TLS caches up.
    // Then both sides run in turn, three rounds, and each keeps its best, so
    // that other work on the machine weighs on neither alone.
    // A smoke run: one round, a warm-up of two.
    const int rounds = bench::smokeOr(3, 1);
    streamPosts(secure + "/post", bench::smokeOr(20, 2));
    easyPosts(secure + "/post", caFile, bench::smokeOr(20, 2));
    double ours = 1e9, theirs = 1e9;
    for (int round = 0; round < rounds; ++round) {
        ours = std::min(ours, median(streamPosts(secure + "/post", posts)));
        theirs = std::min(theirs, median(easyPosts(secure + "/post", caFile, posts)));
    }
    std::printf(
        "HTTPS POST 1 KiB, median latency: HttpStream2 %.3f ms, curl easy %.3f ms, ratio %.2f (target <= "
        "1.3)\n",
        ours, theirs, ours / theirs);

    // Both sides measure after a first round that opened their connections.
    const int warm = bench::smokeOr(200, 2);
    HttpServiceThread secureThread(&THREAD_VELMAR_NETWORK);
    serviceThread(secureThread, secure + "/small.bin", true, warm);
    double secureOurs = 0, secureTheirs = 0;
    for (int round = 0; round < rounds; ++round) {
        secureOurs =
            std::max(secureOurs, serviceThread(secureThread, secure + "/small.bin", true, secureGets));
        secureTheirs = std::max(secureTheirs, curlMulti(secure + "/small.bin", warm, secureGets, 6, 6));
    }
    std::printf(
        "HTTPS GET 1 KiB: service thread %.0f req/s, curl multi (6 transfers) %.0f req/s, ratio %.2f "
        "(target >= 0.8)\n",
        secureOurs, secureTheirs, secureOurs / secureTheirs);

    HttpServiceThread plainThread(&THREAD_VELMAR_NETWORK);
    serviceThread(plainThread, plain + "/small.bin", false, warm);
    double plainOurs = 0, plainTheirs = 0;
    for (int round = 0; round < rounds; ++round) {
        plainOurs = std::max(plainOurs, serviceThread(plainThread, plain + "/small.bin", false, plainGets));
        plainTheirs = std::max(plainTheirs, curlMulti(plain + "/small.bin", warm, plainGets, 30, 3));
    }
    std::printf(
        "HTTP GET 1 KiB: service thread (pipelined, 3 connections) %.0f req/s, curl multi (3 keep-alive "
        "connections) %.0f req/s, ratio %.2f (target >= 0.9)\n",
        plainOurs, plainTheirs, plainOurs / plainTheirs);
    HttpLib::setInstance(nullptr);
    return 0;
}
