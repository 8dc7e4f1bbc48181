#ifndef QUORVEX_NET_HTTPDOWNLOADER_H
#define QUORVEX_NET_HTTPDOWNLOADER_H

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "ConditionVariable.h"
#include "Mutex.h"
#include "Thread.h"

namespace quorvex {
namespace net {

class HttpStream2;

// A background fetcher: one thread of its own ("HTTP_DOWNLOADER") fetches
// the queued URLs one after another with a plain GET (five seconds, no
// header lines) over one curl stream, and hands each result to its callback
// on that thread: the body of a 200 response, or an empty vector for any
// failure. The script's audio object loads its clips through one.
class HttpDownloader : private base::Thread {
public:
    typedef void (*DownloadCallback)(const std::string& url, const std::vector<uint8_t>& data,
                                     void* userData);

    // Builds the stream on the published HttpLib and starts the thread.
    explicit HttpDownloader(const std::string& name);
    // Drops the queued requests without a call, aborts the fetch in progress
    // (which still calls back) and joins the thread.
    ~HttpDownloader() override;

    // Queues the URL; once the destructor has begun, calls back at once with
    // an empty vector instead. Any thread.
    void download(const std::string& url, DownloadCallback callback, void* userData);

private:
    struct DownloadRequest {
        std::string url;
        DownloadCallback callback;
        void* userData;
    };

    void Run() override;

    bool m_stopping = false;
    std::unique_ptr<HttpStream2> m_stream;
    // Guards m_stopping and m_queue.
    base::Mutex m_mutex{MutexRank_HttpDownloader, "HttpDownloader"};
    std::deque<DownloadRequest> m_queue;
    base::ConditionVariable m_condition;
};

}  // namespace net
}  // namespace quorvex

#endif
