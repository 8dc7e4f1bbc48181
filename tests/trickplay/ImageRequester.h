#ifndef QUORVEX_TEST_IMAGEREQUESTER_H
#define QUORVEX_TEST_IMAGEREQUESTER_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "TrickplayRequest.h"

namespace quorvex {
namespace test {

// Asks the trick-play manager for the thumbnail of one time and keeps what
// came back: every answer, on whichever thread it arrived.
class ImageRequester : public ITrickplayRequest {
public:
    struct Answer {
        int answers = 0;
        bool failed = false;
        int32_t status = 0;
        int32_t error = 0;
        uint32_t requestId = 0;
        std::string body;
        net::HttpHeaderList headers;
        std::thread::id thread;
    };

    explicit ImageRequester(uint64_t time) : m_time(time) {}

    uint64_t imageTime() override { return m_time; }
    void onResponse(uint32_t requestId, int32_t status, const net::HttpHeaderList& headers,
                    const base::DataBuffer& body) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_answer.answers;
        m_answer.status = status;
        m_answer.requestId = requestId;
        m_answer.headers = headers;
        m_answer.body = body.toString();
        m_answer.thread = std::this_thread::get_id();
        m_done.notify_all();
    }
    void onFailure(int32_t error) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_answer.answers;
        m_answer.failed = true;
        m_answer.error = error;
        m_answer.thread = std::this_thread::get_id();
        m_done.notify_all();
    }

    // False when no answer came in time.
    bool wait(int ms = 20000) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_done.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_answer.answers > 0; });
    }
    Answer answer() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_answer;
    }

private:
    const uint64_t m_time;
    std::mutex m_mutex;
    std::condition_variable m_done;
    Answer m_answer;
};

}  // namespace test
}  // namespace quorvex

#endif
