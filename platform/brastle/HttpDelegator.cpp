#include "HttpDelegator.h"

#include <algorithm>

#include "HttpRequest.h"
#include "WTypes.h"

namespace W {

void HttpDelegator::initLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

HttpDelegator* HttpDelegator::getInstance() {
    static HttpDelegator instance;
    return &instance;
}

HttpDelegator::HttpDelegator() {
    initLibrary();
    m_multi = curl_multi_init();
}

HttpDelegator::~HttpDelegator() {
    shutdown();
    if (m_multi) curl_multi_cleanup(m_multi);
}

void HttpDelegator::wake() {
    if (m_multi) curl_multi_wakeup(m_multi);
}

int HttpDelegator::addRequest(HttpRequest* request) {
    if (!request || !request->getHandle() || !m_multi) return -1;
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_stopping || m_refusing) return -2;
    if (!m_started) {
        m_started = true;
        m_worker = std::thread(&HttpDelegator::run, this);
        m_workerId = m_worker.get_id();
    }
    m_queue.push_back(request);
    wake();
    return 0;
}

void HttpDelegator::setRefusing(bool refusing) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_refusing = refusing;
}

void HttpDelegator::flushHttpRequests(uint64_t id) {
    std::unique_lock<std::mutex> hold(m_lock);
    m_queue.erase(std::remove_if(m_queue.begin(), m_queue.end(),
                                 [id](HttpRequest* request) { return request->getID() == id; }),
                  m_queue.end());
    if (!m_started || m_stopping) return;
    m_flushes.push_back(id);
    if (std::this_thread::get_id() == m_workerId) {
        detachFlushed(hold);
        return;
    }
    wake();
    const uint64_t asked = m_pass;
    m_changed.wait(hold, [&] { return m_pass > asked || m_stopping; });
}

void HttpDelegator::shutdown() {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_stopping) return;
        m_stopping = true;
        m_queue.clear();
        wake();
    }
    // From a callback the worker ends once that callback returns.
    if (std::this_thread::get_id() == m_workerId) {
        m_worker.detach();
        return;
    }
    if (m_worker.joinable()) m_worker.join();
    std::lock_guard<std::mutex> hold(m_lock);
    m_changed.notify_all();
}

void HttpDelegator::detachFlushed(std::unique_lock<std::mutex>& hold) {
    std::vector<HttpRequest*> dropped;
    for (uint64_t id : m_flushes) {
        for (auto it = m_running.begin(); it != m_running.end();) {
            if ((*it)->getID() == id) {
                dropped.push_back(*it);
                it = m_running.erase(it);
            } else {
                ++it;
            }
        }
    }
    m_flushes.clear();
    hold.unlock();
    for (HttpRequest* request : dropped) curl_multi_remove_handle(m_multi, request->getHandle());
    hold.lock();
}

void HttpDelegator::run() {
    std::unique_lock<std::mutex> hold(m_lock);
    while (!m_stopping) {
        detachFlushed(hold);
        ++m_pass;
        m_changed.notify_all();
        std::vector<HttpRequest*> starting;
        starting.swap(m_queue);
        for (HttpRequest* request : starting) m_running.insert(request);
        hold.unlock();

        // Requests that cannot start, or were cancelled before they did,
        // end here; the others join the multi handle.
        for (HttpRequest* request : starting) {
            const int opened = request->isCancelled() ? GSTATUS_CANCELLED : request->begin();
            if (opened == GSTATUS_OK && curl_multi_add_handle(m_multi, request->getHandle()) == CURLM_OK)
                continue;
            hold.lock();
            const bool ours = m_running.erase(request) > 0;
            hold.unlock();
            if (ours) request->deliver(opened == GSTATUS_OK ? GSTATUS_OUT_OF_MEMORY : opened);
        }

        int active = 0;
        curl_multi_perform(m_multi, &active);
        std::vector<std::pair<HttpRequest*, CURLcode>> done;
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(m_multi, &left)) {
            if (message->msg != CURLMSG_DONE) continue;
            char* owner = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &owner);
            done.emplace_back(reinterpret_cast<HttpRequest*>(owner), message->data.result);
        }
        hold.lock();
        for (HttpRequest* request : m_running)
            if (request->isCancelled() && std::none_of(done.begin(), done.end(), [request](const auto& d) {
                    return d.first == request;
                }))
                done.emplace_back(request, CURLE_ABORTED_BY_CALLBACK);
        hold.unlock();

        // Each is delivered unless a callback before it flushed it.
        for (const auto& entry : done) {
            hold.lock();
            const bool ours = m_running.erase(entry.first) > 0;
            hold.unlock();
            if (!ours) continue;
            curl_multi_remove_handle(m_multi, entry.first->getHandle());
            entry.first->deliver(entry.first->finish(entry.second));
        }

        curl_multi_poll(m_multi, nullptr, 0, 1000, nullptr);
        hold.lock();
    }
    // Shut down: what is left is dropped without callbacks.
    for (HttpRequest* request : m_running) curl_multi_remove_handle(m_multi, request->getHandle());
    m_running.clear();
}

}  // namespace W
