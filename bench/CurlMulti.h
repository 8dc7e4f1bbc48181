#ifndef QUORVEX_BENCH_CURLMULTI_H
#define QUORVEX_BENCH_CURLMULTI_H

#include <curl/curl.h>

#include <chrono>
#include <string>
#include <vector>

// What a run of libcurl's multi interface came to.
struct CurlMultiRun {
    double perSecond = 0;  // transfers per second after the warm-up
    size_t bytes = 0;      // body bytes of every transfer, warm-up included
    bool failed = false;   // some transfer did not succeed
};

// libcurl's multi interface keeping `parallel` transfers of the URL running
// on at most `connections` connections, kept alive between transfers: the
// rate of `count` transfers after `warm` ones. configure, when given, sets
// further options of each easy handle.
inline CurlMultiRun runCurlMulti(const std::string& url, int warm, int count, int parallel, long connections,
                                 void (*configure)(CURL*) = nullptr) {
    CurlMultiRun run;
    auto collect = [](char*, size_t size, size_t n, void* total) {
        *static_cast<size_t*>(total) += size * n;
        return size * n;
    };
    CURLM* multi = curl_multi_init();
    curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, connections);
    curl_multi_setopt(multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, connections);
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, connections);
    std::vector<CURL*> handles;
    int started = 0, finished = 0;
    const int total = warm + count;
    for (int i = 0; i < parallel && i < total; ++i) {
        CURL* easy = curl_easy_init();
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, +collect);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &run.bytes);
        if (configure) configure(easy);
        handles.push_back(easy);
        curl_multi_add_handle(multi, easy);
        ++started;
    }
    auto begin = std::chrono::steady_clock::now();
    while (finished < total) {
        int running = 0;
        curl_multi_perform(multi, &running);
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg != CURLMSG_DONE) continue;
            if (message->data.result != CURLE_OK) run.failed = true;
            CURL* easy = message->easy_handle;
            curl_multi_remove_handle(multi, easy);
            if (++finished == warm) begin = std::chrono::steady_clock::now();
            if (started < total) {
                curl_multi_add_handle(multi, easy);
                ++started;
            }
        }
        // Not after the last one: the poll would wait its whole time-out.
        if (finished < total) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    run.perSecond = count / std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    for (CURL* easy : handles) {
        curl_multi_remove_handle(multi, easy);
        curl_easy_cleanup(easy);
    }
    curl_multi_cleanup(multi);
    return run;
}

#endif
