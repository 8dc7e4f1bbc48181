#include "ByteRangeDownloader.h"

#include <algorithm>
#include <atomic>

#include "ByteRangeDownloaderState.h"
#include "HttpHeaderMap.h"

namespace quorvex {
namespace ase {

using net::MicroTime;

namespace {

std::atomic<uint32_t> s_nextId{0};

// The code a connect reports for a host that cannot name a server.
const int kBadHost = -52;

// The resource's total size an accepted answer names: a 206's
// Content-Range, or a 200's (the whole resource's) length; -1 when unknown.
int64_t resourceSize(int status, const std::string& contentRange, int64_t contentLength) {
    if (status == 200) return contentLength > 0 ? contentLength : -1;
    int64_t first = 0, last = 0, total = 0;
    return parseContentRange(contentRange, first, last, total) && total > 0 ? total : -1;
}

// Tells the media request that receives an answer's first bytes the
// resource's total size.
void reportFileSize(int64_t total, const ByteRangeReceivingTask& receiver) {
    if (total <= 0 || !receiver.urlRequestTask) return;
    const std::shared_ptr<MediaRequestTask>& task = receiver.urlRequestTask->getMediaRequestTask();
    if (task && task->getRequest()) task->getRequest()->setFileSize(static_cast<uint64_t>(total));
}

}  // namespace

ByteRangeDownloader::ByteRangeDownloader(int32_t ownerTag,
                                         const std::shared_ptr<net::IAsyncHttpClient>& client,
                                         const std::shared_ptr<ByteRangeDownloaderEventListener>& listener)
    : m_ownerTag(ownerTag), m_id(s_nextId++), m_client(client), m_listener(listener) {
    rebuildFilters();
    changeState(MicroTime::now(), ByteRangeDownloaderDisconnectedState::instance());
}

ByteRangeDownloader::~ByteRangeDownloader() {
    // An owner that drops a downloader without disconnecting must not leak
    // its socket.
    releaseRequests();
    closeConnection();
}

void ByteRangeDownloader::changeState(const MicroTime& now, ByteRangeDownloaderBaseState* state) {
    if (m_state) m_state->exit(*this, now);
    m_state = state;
    m_state->enter(*this, now);
}

int32_t ByteRangeDownloader::getStateId() const {
    return m_state->getId();
}
const char* ByteRangeDownloader::getStateName() const {
    return m_state->getName();
}

void ByteRangeDownloader::setReconnectParameters(int32_t backoffMs, int32_t failedBackoffMs,
                                                 int32_t maxFailures) {
    m_reconnectBackoff = backoffMs;
    m_failedReconnectBackoff = failedBackoffMs;
    m_maxConnectFailures = maxFailures;
}

void ByteRangeDownloader::setThroughputFilterInitialValue(int index, int64_t bitsPerSecond) {
    if (index >= 0 && index < 3) m_filterInitial[index] = bitsPerSecond;
}
void ByteRangeDownloader::setThroughputFilterHalfLife(int index, int32_t ms) {
    if (index >= 0 && index < 3) m_filterHalfLife[index] = ms;
}
void ByteRangeDownloader::setThroughputFilterInterval(int index, int32_t ms) {
    if (index >= 0 && index < 3) m_filterInterval[index] = ms;
}

void ByteRangeDownloader::rebuildFilters() {
    std::vector<ThroughputFilter> filters;
    for (int i = 0; i < 3; ++i) {
        const uint64_t initial = i == 2 ? 0 : static_cast<uint64_t>(std::max<int64_t>(m_filterInitial[i], 0));
        auto filter = ThroughputFilter::create(static_cast<uint64_t>(std::max(m_filterHalfLife[i], 1)) * 1000,
                                               static_cast<uint64_t>(std::max(m_filterInterval[i], 1)) * 1000,
                                               initial, true);
        if (filter) filters.push_back(*filter);
    }
    if (filters.size() == 3) m_filters = filters;
}

void ByteRangeDownloader::pauseFilters(const MicroTime& now) {
    for (ThroughputFilter& filter : m_filters) filter.pause(static_cast<uint64_t>(now.microseconds()));
}

int64_t ByteRangeDownloader::getThroughput(int index, const MicroTime& at) const {
    if (index < 0 || static_cast<size_t>(index) >= m_filters.size()) return 0;
    return static_cast<int64_t>(m_filters[index].estimate(static_cast<uint64_t>(at.microseconds())));
}

int ByteRangeDownloader::openConnection() {
    std::string host;
    if (!decodeUrlHost(m_host, host)) {
        m_lastError = kBadHost;
        m_lastSystemError = 0;
        return kBadHost;
    }
    const int result = m_client->openConnection(host, m_port, m_socketReceiveBufferSize, this, m_connection);
    if (result == 0 || result == -11) {
        if (m_connection) m_connection->setUserValue(m_ownerTag);
        return 0;
    }
    m_connection.reset();
    m_lastError = result;
    m_lastSystemError = m_client->getLastSystemError();
    return result;
}

void ByteRangeDownloader::closeConnection() {
    if (!m_connection) return;
    std::shared_ptr<net::IAsyncHttpConnection> connection;
    connection.swap(m_connection);
    m_client->closeConnection(connection);
}

void ByteRangeDownloader::releaseRequests() {
    for (auto& task : m_requests) task->request.reset();
}

int ByteRangeDownloader::connect(const MicroTime& now, const std::string& host, uint16_t port,
                                 int32_t serverId) {
    m_host = host;
    m_port = port;
    m_serverId = serverId;
    const int result = openConnection();
    if (result == 0) {
        changeState(now, ByteRangeDownloaderConnectingState::instance());
        return 0;
    }
    m_lastConnectFailed = true;
    changeState(now, ByteRangeDownloaderConnectionDownState::instance());
    return result;
}

int ByteRangeDownloader::issueRequest(const MicroTime& now, const UrlPtr& manifestUrl, const net::AseUrl& url,
                                      const ByteRange& range) {
    if (!m_connection) return -5;
    auto task = std::make_shared<HttpRequestTask>();
    task->manifestUrl = manifestUrl;
    task->url = url;
    task->range = range;
    net::HttpHeaderMap headers;
    const auto header = makeRangeHeader(range);
    headers[header.first] = header.second;
    const int result = m_connection->sendGetRequest(url, headers, task.get(), task->request);
    if (result != 0) {
        task->request.reset();
        reportSentFrontAttempt(result, now);
        return failConnection(now, result);
    }
    HttpAttemptRecord& attempt = task->attempt;
    attempt.connectionId = m_connection->getConnectionId();
    attempt.manifestUrl = manifestUrl;
    attempt.url = url;
    attempt.firstByte = range.first;
    attempt.lastByte = range.last;
    attempt.responseTimed = !m_requests.empty();
    attempt.requestTime = now;
    attempt.binWidthMs = static_cast<uint32_t>(std::max(m_transportReportInterval, 1));
    if (m_requests.empty() && m_state->getId() != SUSPENDED) task->measureResponseTime = true;
    m_requests.push_back(task);
    if (isValidRange(range) && range.last >= 0) m_bytesRequested += expectedLength(range);
    ++m_requestsIssued;
    if (m_state->getId() == IDLE) {
        if (m_suspendRequested || !m_receiveAllowed) {
            m_connection->pause();
            changeState(now, ByteRangeDownloaderSuspendedState::instance());
        } else {
            changeState(now, ByteRangeDownloaderDownloadingState::instance());
        }
    }
    return 0;
}

void ByteRangeDownloader::armDeadline(ByteRangeReceivingTask& task) const {
    const MicroTime limit = task.urlRequestTask ? task.urlRequestTask->getTimeLimit() : MicroTime::INFINITE;
    task.deadline = m_firstConnectTime + limit;
}

void ByteRangeDownloader::updateNextDeadline() {
    m_nextDeadline = m_receivingTasks.empty() ? MicroTime::INFINITE : m_receivingTasks.front().deadline;
}

int ByteRangeDownloader::addReceivingTask(const MicroTime& now, const ByteRangeReceivingTask& task) {
    m_receivingTasks.push_back(task);
    const int state = m_state->getId();
    if (state == IDLE || state == DOWNLOADING) {
        armDeadline(m_receivingTasks.back());
        updateNextDeadline();
    } else if (state == SUSPENDED) {
        m_receivingTasks.back().deadline = MicroTime::ZERO;
        if (!m_suspendRequested && m_receiveAllowed) {
            if (m_connection) m_connection->resume();
            changeState(now, ByteRangeDownloaderDownloadingState::instance());
        }
    }
    return 0;
}

int ByteRangeDownloader::onConnectionEvent(const MicroTime& now) {
    return m_state->onConnectionEvent(*this, now);
}
int ByteRangeDownloader::onResponseEvent(const MicroTime& now, ReceivingTaskList& done) {
    return m_state->onResponseEvent(*this, now, done);
}
int ByteRangeDownloader::onTimer(const MicroTime& now) {
    return m_state->onTimer(*this, now);
}
int ByteRangeDownloader::suspend(const MicroTime& now) {
    return m_state->suspend(*this, now);
}
int ByteRangeDownloader::resume(const MicroTime& now) {
    return m_state->resume(*this, now);
}
int ByteRangeDownloader::setReceiveAllowed(const MicroTime& now, bool allowed) {
    return m_state->setReceiveAllowed(*this, now, allowed);
}

int ByteRangeDownloader::scheduleReconnect(const MicroTime& now) {
    m_reconnectDelay = m_lastConnectFailed ? m_failedReconnectBackoff : m_reconnectBackoff;
    changeState(now, ByteRangeDownloaderWaitingToReconnectState::instance());
    return 0;
}

int ByteRangeDownloader::disconnect(const MicroTime& now) {
    const int state = m_state->getId();
    if ((state == DOWNLOADING || state == SUSPENDED) && !m_requests.empty() &&
        !m_requests.front()->firstResponse)
        reportAttempt(*m_requests.front(), 0, now);
    if (state == IDLE || state == DOWNLOADING || state == SUSPENDED || state == CONNECTING) {
        releaseRequests();
        closeConnection();
    }
    changeState(now, ByteRangeDownloaderDisconnectedState::instance());
    return 0;
}

void ByteRangeDownloader::takeReceivingTasks(ReceivingTaskList& out) {
    out.splice(out.end(), m_receivingTasks);
}

std::vector<net::AseUrl> ByteRangeDownloader::getRequestUrls() const {
    std::vector<net::AseUrl> urls;
    for (const auto& task : m_requests) urls.push_back(task->url);
    return urls;
}

ByteRangeDownloader::UrlPtr ByteRangeDownloader::frontUrl() const {
    return m_requests.empty() ? nullptr : m_requests.front()->manifestUrl;
}

void ByteRangeDownloader::reportAttempt(HttpRequestTask& task, int error, const MicroTime& now) {
    task.attempt.aseErrorCode = error;
    task.attempt.finish(now);
    if (auto l = listener()) l->onHttpAttempt(m_id, task.attempt);
}

void ByteRangeDownloader::reportSentFrontAttempt(int error, const MicroTime& now) {
    if (m_requests.empty()) return;
    HttpRequestTask& front = *m_requests.front();
    if (front.request && front.request->getState() > 2) reportAttempt(front, error, now);
}

void ByteRangeDownloader::closeFrontRun(const MicroTime& now) {
    if (!m_requests.empty()) m_requests.front()->attempt.closeCurrentRun(now);
}

int ByteRangeDownloader::connectionChanged(const MicroTime& now, bool reportSent) {
    const int state = m_connection ? m_connection->getState() : net::CONNECTION_FAILED;
    if (state == net::CONNECTION_IDLE || state == net::CONNECTION_ACTIVE) return 0;
    const int error = m_connection ? m_connection->getErrorCode() : -1;
    if (reportSent) reportSentFrontAttempt(error, now);
    return failConnection(now, error);
}

int ByteRangeDownloader::failConnection(const MicroTime& now, int error) {
    m_lastError = error;
    m_lastSystemError = m_connection ? m_connection->getSystemError() : 0;
    changeState(now, ByteRangeDownloaderConnectionDownState::instance());
    return error;
}

void ByteRangeDownloader::removeRequest(const std::shared_ptr<HttpRequestTask>& task) {
    ++m_requestsCompleted;
    m_lastCompletedUrl = task->url;
    task->request.reset();
    m_requests.remove(task);
}

int ByteRangeDownloader::handleResponse(const MicroTime& now, ReceivingTaskList& done) {
    if (m_requests.empty() || !m_connection) return 0;
    std::shared_ptr<HttpRequestTask> task = m_requests.front();
    std::shared_ptr<net::IAsyncHttpRequest> response = task->request;
    if (!response || response->getState() < 6) return 0;
    // Lets the client finish a response without a body.
    m_connection->takeResponse();
    const int status = response->getResponseCode();
    m_lastHttpStatus = status;
    if (task->firstResponse) {
        task->attempt.httpStatus = status;
        task->attempt.serverTcpInfo = sanitizeTcpInfo(response->getResponseHeader("X-TCP-Info"));
        if (task->measureResponseTime) {
            if (auto l = listener())
                l->onResponseTime(m_id, response->getResponseStartTime() - response->getRequestStartTime());
        }
        task->firstResponse = false;
        if (status == 200 || status == 206) {
            const int64_t length = response->isChunked() ? -1 : response->getContentLength();
            const std::string contentRange = response->getResponseHeader("Content-Range");
            if (!acceptsRangeResponse(status, task->range, contentRange, length) &&
                !wholeResourceSkip(status, task->range, length, m_wholeResourceSkipLimit, task->skipBytes,
                                   task->tailBytes))
                return handleUnexpectedResponse(now, *task, done);
            if (!m_receivingTasks.empty())
                reportFileSize(resourceSize(status, contentRange, length), m_receivingTasks.front());
        }
    }
    if (status == 200 || status == 206) return receiveBody(now, *task, done);
    if (status >= 300 && status <= 399) return refuseResponse(now, task, -65, done);
    if (status >= 400 && status <= 499) return refuseResponse(now, task, -66, done);
    if (status >= 500 && status <= 599) return refuseResponse(now, task, -67, done);
    return handleUnexpectedResponse(now, *task, done);
}

int ByteRangeDownloader::failBodyRead(const MicroTime& now, HttpRequestTask& task, int result) {
    m_lastError = result;
    m_lastSystemError = m_connection->getSystemError();
    reportAttempt(task, result, now);
    changeState(now, ByteRangeDownloaderConnectionDownState::instance());
    return result;
}

int ByteRangeDownloader::readPast(HttpRequestTask& task, int64_t& bytes) {
    uint8_t scratch[16384];
    for (;;) {
        uint32_t read = static_cast<uint32_t>(std::min<int64_t>(bytes, sizeof scratch));
        const int result = task.request->readResponseBody(scratch, read);
        if (result != 0) return result;
        bytes -= read;
        if (read == 0 || bytes == 0) return 0;
    }
}

int ByteRangeDownloader::skipToRange(const MicroTime& now, HttpRequestTask& task, ReceivingTaskList& done) {
    const int result = readPast(task, task.skipBytes);
    if (result != 0 && result != 1) return failBodyRead(now, task, result);
    // A body that ends before the requested byte serves nothing of it.
    if (result == 1 && task.skipBytes > 0) return handleUnexpectedResponse(now, task, done);
    return 0;
}

int ByteRangeDownloader::skipTail(const MicroTime& now, HttpRequestTask& task) {
    const int result = readPast(task, task.tailBytes);
    if (result != 0 && result != 1) return failBodyRead(now, task, result);
    if (result == 1) completeRequest(now, task);
    return 0;
}

void ByteRangeDownloader::completeRequest(const MicroTime& now, HttpRequestTask& task) {
    std::shared_ptr<HttpRequestTask> keep = m_requests.front();
    if (task.receivedBytes > 0)
        if (auto l = listener()) l->onDataReceived(m_id, task.manifestUrl);
    reportAttempt(task, 0, now);
    removeRequest(keep);
    if (m_requests.empty()) changeState(now, ByteRangeDownloaderIdleState::instance());
}

int ByteRangeDownloader::receiveBody(const MicroTime& now, HttpRequestTask& task, ReceivingTaskList& done) {
    std::shared_ptr<net::IAsyncHttpRequest> response = task.request;
    if (task.skipBytes > 0) {
        if (const int result = skipToRange(now, task, done)) return result;
        if (task.skipBytes > 0) {
            updateNextDeadline();
            return 0;
        }
    }
    // A closed range out of a whole resource: once it is stored, what is
    // left of the body is read past.
    const auto rangeStored = [&task] {
        return task.tailBytes > 0 && task.receivedBytes >= expectedLength(task.range);
    };
    for (;;) {
        if (rangeStored()) return skipTail(now, task);
        if (m_receivingTasks.empty()) {
            m_connection->pause();
            task.attempt.closeCurrentRun(now);
            changeState(now, ByteRangeDownloaderSuspendedState::instance());
            return 0;
        }
        ByteRangeReceivingTask& front = m_receivingTasks.front();
        uint8_t* position = nullptr;
        uint32_t length = 0, index = 0;
        if (!front.urlRequestTask ||
            front.urlRequestTask->getBuffer(front.range, position, length, index) != 0 || !position ||
            length == 0) {
            m_connection->pause();
            task.attempt.closeCurrentRun(now);
            m_receiveAllowed = false;
            changeState(now, ByteRangeDownloaderSuspendedState::instance());
            return -120;
        }
        // Never read past what this receiving task still expects: the rest of
        // the body belongs to the next one.
        const int64_t want = expectedLength(front.range);
        if (want >= 0 && static_cast<int64_t>(length) > want - front.received)
            length = static_cast<uint32_t>(want - front.received);
        uint32_t read = length;
        const int result = response->readResponseBody(position, read);
        if (result != 0 && result != 1) return failBodyRead(now, task, result);
        // Success, which clears the location's errors, is a whole range or a
        // whole answer: bytes alone are not, or a server that sends a little
        // of every answer and then stalls or closes would never fail.
        if (read > 0) {
            task.receivedBytes += read;
            front.urlRequestTask->addReceived(front.range, read, index);
            m_bytesReceived += read;
            front.received += read;
            if (front.isComplete()) {
                if (auto l = listener()) l->onDataReceived(m_id, task.manifestUrl);
                done.splice(done.end(), m_receivingTasks, m_receivingTasks.begin());
            }
        }
        if (result == 1) {
            completeRequest(now, task);
            return 0;
        }
        if (rangeStored()) continue;
        if (m_receivingTasks.empty()) {
            m_connection->pause();
            task.attempt.closeCurrentRun(now);
            changeState(now, ByteRangeDownloaderSuspendedState::instance());
            return 0;
        }
        if (read > 0 && done.empty()) continue;
        updateNextDeadline();
        return 0;
    }
}

void ByteRangeDownloader::handBackContained(const HttpRequestTask& task, ReceivingTaskList& done) {
    while (!m_receivingTasks.empty()) {
        const ByteRangeReceivingTask& front = m_receivingTasks.front();
        const bool sameUrl = front.manifestUrl && task.manifestUrl
                                 ? front.manifestUrl->url == task.manifestUrl->url
                                 : front.manifestUrl == task.manifestUrl;
        const bool inside =
            isValidRange(front.range) && isValidRange(task.range) && front.range.first >= task.range.first &&
            (task.range.last < 0 || (front.range.last >= 0 && front.range.last <= task.range.last));
        if (!sameUrl || !inside) break;
        done.splice(done.end(), m_receivingTasks, m_receivingTasks.begin());
    }
}

int ByteRangeDownloader::refuseResponse(const MicroTime& now, const std::shared_ptr<HttpRequestTask>& task,
                                        int code, ReceivingTaskList& done) {
    uint32_t drained = 0;
    const int result = task->request->discardResponseBody(drained);
    if (result != 0 && result != 1) return failBodyRead(now, *task, result);
    if (result == 0) return 0;
    if (code == -65) {
        net::AseUrl target;
        if (!resolveRedirectLocation(task->url, task->request->getResponseHeader("Location"), target)) {
            ++m_requestsCompleted;
            m_lastError = -63;
            m_lastSystemError = 0;
            if (auto l = listener()) l->onRequestFailed(m_id, task->manifestUrl, -63, m_lastHttpStatus);
            reportAttempt(*task, -63, now);
            changeState(now, ByteRangeDownloaderConnectionDownState::instance());
            return -63;
        }
        m_redirectFrom = task->manifestUrl ? task->manifestUrl->url : task->url;
        m_redirectTo = target;
        task->attempt.redirectLocation = target.str();
        handBackContained(*task, done);
    } else {
        handBackContained(*task, done);
        if (auto l = listener()) l->onRequestFailed(m_id, task->manifestUrl, code, m_lastHttpStatus);
    }
    reportAttempt(*task, 0, now);
    removeRequest(task);
    if (m_requests.empty()) {
        changeState(now, ByteRangeDownloaderIdleState::instance());
    } else if (m_receivingTasks.empty()) {
        m_connection->pause();
        changeState(now, ByteRangeDownloaderSuspendedState::instance());
    } else {
        updateNextDeadline();
    }
    return code;
}

int ByteRangeDownloader::handleUnexpectedResponse(const MicroTime& now, HttpRequestTask& task,
                                                  ReceivingTaskList& done) {
    done.splice(done.end(), m_receivingTasks);
    m_lastError = -63;
    m_lastSystemError = 0;
    if (auto l = listener()) l->onRequestFailed(m_id, task.manifestUrl, -63, 0);
    reportAttempt(task, -63, now);
    changeState(now, ByteRangeDownloaderConnectionDownState::instance());
    return -63;
}

void ByteRangeDownloader::connectionEstablished(int socketId, int connectionId,
                                                const std::string& localAddress, uint16_t localPort,
                                                const std::string& host, const std::string& remoteAddress,
                                                uint16_t remotePort, const MicroTime& resolutionTime,
                                                const MicroTime& attemptTime) {
    if (auto l = listener())
        l->onConnected(m_id, socketId, connectionId, m_serverId, localAddress, localPort, host, remoteAddress,
                       remotePort, resolutionTime, attemptTime);
}

void ByteRangeDownloader::connectAttemptFailed(int attemptId, int connectionId, int errorCode,
                                               int systemError, const std::string& localAddress,
                                               uint16_t localPort, const std::string& host,
                                               const std::string& remoteAddress, uint16_t remotePort,
                                               const MicroTime& resolutionTime,
                                               const MicroTime& attemptTime) {
    if (auto l = listener())
        l->onConnectFailed(m_id, attemptId, connectionId, m_serverId, errorCode, systemError, localAddress,
                           localPort, host, remoteAddress, remotePort, resolutionTime, attemptTime);
}

void ByteRangeDownloader::connectionClosed(int socketId, int connectionId, int errorCode, int systemError,
                                           int phase, bool responseStarted) {
    m_lastCloseCode = phase;
    if (auto l = listener())
        l->onConnectionClosed(m_id, frontUrl(), socketId, connectionId, m_serverId, errorCode, systemError,
                              phase, responseStarted);
}

void ByteRangeDownloader::dataReceived(int, const MicroTime& time, int networkBytes, int bytes,
                                       bool afterPause) {
    const int count = networkBytes != -1 ? networkBytes : bytes;
    const bool flag = networkBytes != -1 ? false : afterPause;
    for (ThroughputFilter& filter : m_filters)
        filter.addSample(static_cast<uint64_t>(std::max(count, 0)),
                         static_cast<uint64_t>(time.microseconds()), flag);
    if (auto l = listener()) l->onBytesArrived(m_id, time, count, flag);
}

void ByteRangeDownloader::connectionFailed(int code, const std::string& host) {
    if (code == -81 &&
        ++m_consecutiveConnectFailures < static_cast<uint32_t>(std::max(m_maxConnectFailures, 1)))
        return;
    m_consecutiveConnectFailures = 0;
    m_connectionFailureReported = true;
    if (auto l = listener()) l->onConnectionFailure(m_id, frontUrl(), code, host);
}

}  // namespace ase
}  // namespace quorvex
