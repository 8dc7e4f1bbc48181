#include "CDAEBrowserAPI.h"

#include <strings.h>

#include <algorithm>

ISASListener::~ISASListener() = default;

CDAEBrowserAPI* CDAEBrowserAPI::Instance() {
    static CDAEBrowserAPI api;
    return &api;
}

bool CDAEBrowserAPI::IsTrusted() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_trusted;
}

bool CDAEBrowserAPI::IsURLInAppBoundary(const std::string& origin) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const std::string& allowed : m_boundary)
        if (allowed.size() == origin.size() && strcasecmp(allowed.c_str(), origin.c_str()) == 0) return true;
    return false;
}

bool CDAEBrowserAPI::IsSASSessionOpen() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sessionOpen;
}

void CDAEBrowserAPI::GetCIPlusDrmType(std::string& text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    text = m_drmTypes;
}

void CDAEBrowserAPI::AddSASListener(ISASListener* listener) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (std::find(m_listeners.begin(), m_listeners.end(), listener) == m_listeners.end())
        m_listeners.push_back(listener);
}

void CDAEBrowserAPI::RemoveSASListener(ISASListener* listener) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_listeners.erase(std::remove(m_listeners.begin(), m_listeners.end(), listener), m_listeners.end());
    if (std::this_thread::get_id() == m_thread.get_id()) return;
    m_changed.wait(lock, [&] { return m_telling != listener; });
}

void CDAEBrowserAPI::configure(bool trusted, std::vector<std::string> boundary, std::string drmTypes,
                               bool sessionOpen) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_trusted = trusted;
    m_boundary = std::move(boundary);
    m_drmTypes = std::move(drmTypes);
    m_sessionOpen = sessionOpen;
}

void CDAEBrowserAPI::changeSession(bool open) {
    std::lock_guard<std::mutex> lock(m_mutex);
    enqueueLocked([this, open] {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_sessionOpen = open;
        // Each listener is looked up again after the one before was told:
        // one removed meanwhile is skipped.
        for (size_t i = 0; i < m_listeners.size(); ++i) {
            ISASListener* listener = m_listeners[i];
            m_telling = listener;
            lock.unlock();
            listener->OnSASSession(open);
            lock.lock();
            m_telling = nullptr;
            m_changed.notify_all();
            const auto at = std::find(m_listeners.begin(), m_listeners.end(), listener);
            if (at == m_listeners.end()) --i;
        }
    });
}

void CDAEBrowserAPI::afterChanges(std::function<void()> done) {
    std::lock_guard<std::mutex> lock(m_mutex);
    enqueueLocked(std::move(done));
}

void CDAEBrowserAPI::enqueueLocked(std::function<void()> work) {
    m_work.push_back(std::move(work));
    if (!m_thread.joinable()) {
        m_stopping = false;
        m_thread = std::thread([this] { run(); });
    }
    m_changed.notify_all();
}

void CDAEBrowserAPI::stop() {
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        m_work.clear();
        thread.swap(m_thread);
    }
    m_changed.notify_all();
    if (thread.joinable()) thread.join();
}

void CDAEBrowserAPI::run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [&] { return m_stopping || !m_work.empty(); });
        if (m_stopping) return;
        std::function<void()> work = std::move(m_work.front());
        m_work.pop_front();
        lock.unlock();
        work();
        lock.lock();
    }
}
