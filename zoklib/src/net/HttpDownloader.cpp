#include "HttpDownloader.h"

#include "HttpStream2.h"

namespace quorvex {
namespace net {

using base::ScopedMutex;

namespace {
const int64_t kTimeoutMs = 5000;
}

HttpDownloader::HttpDownloader(const std::string& name)
    : Thread(&base::THREAD_HTTP_DOWNLOADER, name), m_stream(new HttpStream2(HttpLib::instance())) {
    Start();
}

HttpDownloader::~HttpDownloader() {
    {
        ScopedMutex lock(m_mutex);
        m_stopping = true;
        m_condition.broadcast();
    }
    m_stream->abort();
    Wait(base::Time());
}

void HttpDownloader::download(const std::string& url, DownloadCallback callback, void* userData) {
    ScopedMutex lock(m_mutex);
    if (m_stopping) {
        callback(url, std::vector<uint8_t>(), userData);
        return;
    }
    m_queue.push_back(DownloadRequest{url, callback, userData});
    m_condition.broadcast();
}

void HttpDownloader::Run() {
    for (;;) {
        DownloadRequest next;
        {
            ScopedMutex lock(m_mutex);
            if (m_stopping) return;
            if (m_queue.empty()) {
                m_condition.wait(&m_mutex, base::Time());
                continue;
            }
            next = m_queue.front();
            m_queue.pop_front();
        }
        m_stream->setTimeout(kTimeoutMs);
        IHttpStream::Request request;
        request.method = IHttpStream::GET;
        request.url = next.url;
        m_stream->perform(request);
        std::vector<uint8_t> data;
        if (m_stream->getError().code() == ZVErr_OK && m_stream->getHttpStatus() == 200)
            data = m_stream->getResponseBody();
        next.callback(next.url, data, next.userData);
        m_stream->reset();
    }
}

}  // namespace net
}  // namespace quorvex
