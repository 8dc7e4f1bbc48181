#include "HttpPipeliningSupportDetector.h"

#include "AsyncHttpSocketClient.h"
#include "HttpHeaderMap.h"
#include "IpConnectivityManager.h"

namespace quorvex {
namespace ase {

using net::MicroTime;

HttpPipeliningSupportDetector::HttpPipeliningSupportDetector(
    const std::shared_ptr<IAseConfigParameter>& config)
    : m_config(config), m_mutex(MutexRank_HttpPipeliningSupportDetector, "HttpPipeliningSupportDetector") {}

HttpPipeliningSupportDetector::~HttpPipeliningSupportDetector() {
    reset();
}

int HttpPipeliningSupportDetector::addTest(const net::AseUrl& url, const MicroTime& timeout,
                                           std::shared_ptr<TestRecord>& out) {
    base::ScopedMutex lock(m_mutex);
    if (m_started) return -5;
    out = std::make_shared<TestRecord>();
    out->testId = m_nextTestId++;
    out->url = url;
    out->timeout = timeout;
    auto record = std::make_unique<InternalTestRecord>();
    record->test = out;
    m_tests[out->testId] = std::move(record);
    return 0;
}

int HttpPipeliningSupportDetector::abort() {
    base::ScopedMutex lock(m_mutex);
    if (m_aborted) return -4;
    m_aborted = true;
    return m_started && m_client ? m_client->wake() : 0;
}

void HttpPipeliningSupportDetector::setDeadline(const MicroTime& deadline) {
    base::ScopedMutex lock(m_mutex);
    m_deadline = deadline;
    // A run already waiting looks at the new deadline.
    if (m_started && m_client) m_client->wake();
}

void HttpPipeliningSupportDetector::reset() {
    base::ScopedMutex lock(m_mutex);
    for (auto& entry : m_tests)
        if (entry.second->connection && m_client) m_client->closeConnection(entry.second->connection);
    m_tests.clear();
    if (m_client) m_client->deinit();
    m_client.reset();
    m_aborted = m_started = false;
    m_deadline = MicroTime::INFINITE;
}

int HttpPipeliningSupportDetector::startTests(TestList& completed) {
    net::IpConnectivityManager* settings = net::IpConnectivityManager::instance();
    const int created = net::AsyncHttpSocketClient::create(m_client, settings, nullptr, nullptr, nullptr);
    if (created != 0 || !m_client) {
        m_client.reset();
        return created != 0 ? created : -2;
    }
    const int initialised = m_client->init();
    if (initialised != 0) {
        m_client.reset();
        return initialised;
    }
    for (auto& entry : m_tests) {
        InternalTestRecord& record = *entry.second;
        const net::AseUrl& url = record.test->url;
        // The scheme's own port when none is written, so an https URL is not
        // judged by whatever answers on port 80.
        const uint16_t port = url.isValid() && url.getPort() != 0 ? url.getPort() : 80;
        const int result = m_client->openConnection(url.getHost(), port, 0, nullptr, record.connection);
        if (result == 0 || result == -11) {
            if (record.connection) record.connection->setUserValue(static_cast<int>(entry.first));
        } else {
            record.connection.reset();
            complete(record, UNDECIDED, result, completed);
        }
    }
    removeCompleted();
    m_started = true;
    return 0;
}

int HttpPipeliningSupportDetector::run(TestList& completed) {
    completed.clear();
    for (;;) {
        MicroTime deadline;
        {
            base::ScopedMutex lock(m_mutex);
            if (!m_started && !m_aborted) {
                const int result = startTests(completed);
                if (result != 0) return result;
            }
            if (m_aborted) return -14;
            deadline = m_deadline;
        }
        if (!completed.empty()) return m_tests.empty() ? 0 : -10;
        if (m_tests.empty()) return 0;
        MicroTime now = MicroTime::now();
        MicroTime wait = deadline - now;
        for (const auto& entry : m_tests)
            if (entry.second->phase > 0 && entry.second->deadline - now < wait)
                wait = entry.second->deadline - now;
        std::vector<std::shared_ptr<net::IAsyncHttpConnection>> ready;
        const int woken = m_client->wait(ready, wait);
        if (woken & net::IAsyncHttpClient::WAKE) {
            m_client->consumeWake();
            // A new deadline wakes the wait as well; only an abort ends it.
            base::ScopedMutex lock(m_mutex);
            if (m_aborted) return -14;
            continue;
        }
        now = MicroTime::now();
        for (const auto& connection : ready) {
            auto found = m_tests.find(static_cast<uint32_t>(connection->getUserValue()));
            if (found == m_tests.end() || found->second->connection != connection) continue;
            connection->takeEvent();
            handleEvent(*found->second, now, completed);
        }
        for (auto& entry : m_tests) {
            InternalTestRecord& record = *entry.second;
            if (record.connection && ((record.phase > 0 && record.deadline <= now) || deadline <= now))
                complete(record, UNDECIDED, -13, completed);
        }
        removeCompleted();
    }
}

void HttpPipeliningSupportDetector::removeCompleted() {
    for (auto it = m_tests.begin(); it != m_tests.end();) {
        if (!it->second->connection)
            it = m_tests.erase(it);
        else
            ++it;
    }
}

void HttpPipeliningSupportDetector::complete(InternalTestRecord& record, int32_t result, int32_t code,
                                             TestList& completed) {
    record.test->result = result;
    record.test->code = code;
    if (record.connection && m_client) m_client->closeConnection(record.connection);
    record.connection.reset();
    record.requests[0].reset();
    record.requests[1].reset();
    completed.push_back(record.test);
}

void HttpPipeliningSupportDetector::handleEvent(InternalTestRecord& record, const MicroTime& now,
                                                TestList& completed) {
    net::IAsyncHttpConnection& connection = *record.connection;
    const int state = connection.getState();
    const bool connected = state == net::CONNECTION_IDLE || state == net::CONNECTION_ACTIVE;
    if (record.phase == 0) {
        if (state == net::CONNECTION_CREATED || state == net::CONNECTION_CONNECTING) return;
        if (!connected) return complete(record, UNDECIDED, connection.getErrorCode(), completed);
        const net::HttpHeaderMap headers{{"Range", "bytes=0-0"}};
        for (auto& request : record.requests) {
            const int result = connection.sendGetRequest(record.test->url, headers, nullptr, request);
            if (result != 0) return complete(record, UNDECIDED, result, completed);
        }
        record.deadline = now + record.test->timeout;
        record.phase = 1;
        return;
    }
    if (!connected) return complete(record, UNDECIDED, connection.getErrorCode(), completed);
    while (record.connection && handleResponse(record, completed)) {
    }
}

int HttpPipeliningSupportDetector::drainBody(InternalTestRecord& record, net::IAsyncHttpRequest& request) {
    if (request.getContentLength() > kMaxBodyBytes) return kBodyTooLong;
    for (;;) {
        uint32_t length = sizeof record.buffer;
        const int result = request.readResponseBody(record.buffer, length);
        record.bodyBytes += length;
        if (record.bodyBytes > kMaxBodyBytes) return kBodyTooLong;
        if (result != 0 || length == 0) return result;
    }
}

bool HttpPipeliningSupportDetector::handleResponse(InternalTestRecord& record, TestList& completed) {
    const int index = record.phase - 1;
    std::shared_ptr<net::IAsyncHttpRequest> request = record.requests[index];
    if (!request || request->getState() < 6) return false;
    // Lets the client finish an answer without a body.
    record.connection->takeResponse();
    const int status = request->getResponseCode();
    if (record.phase == 1) {
        uint32_t major = 0, minor = 0;
        request->getResponseHttpVersion(major, minor);
        if (major != 1 || minor != 1) {
            complete(record, DOES_NOT_WORK, -63, completed);
            return false;
        }
    }
    if (status >= 500 && status <= 599) {
        complete(record, DOES_NOT_WORK, -67, completed);
        return false;
    }
    const bool bodyKinds = status == 200 || status == 206 || (status >= 300 && status <= 499);
    if (!bodyKinds) {
        complete(record, DOES_NOT_WORK, -63, completed);
        return false;
    }
    int body = 1;
    if (!(status >= 300 && status <= 499 && request->getContentLength() == 0))
        body = drainBody(record, *request);
    if (body == kBodyTooLong) {
        complete(record, DOES_NOT_WORK, -63, completed);
        return false;
    }
    if (body < 0) {
        complete(record, UNDECIDED, body, completed);
        return false;
    }
    if (body == 0) return false;
    if (record.phase == 1) {
        record.firstStatus = status;
        record.bodyBytes = 0;
        record.phase = 2;
        return true;
    }
    // Both answers came, in order; equal statuses (also two equal refusals)
    // mean the server keeps pipelined requests apart.
    if (status == record.firstStatus)
        complete(record, WORKS, 0, completed);
    else
        complete(record, DOES_NOT_WORK, -4, completed);
    return false;
}

}  // namespace ase
}  // namespace quorvex
