#include "ByteRangeDownloaderState.h"

namespace quorvex {
namespace ase {

using net::MicroTime;

#define ZV_STATE_INSTANCE(Class) \
    Class* Class::instance() {   \
        static Class s_instance; \
        return &s_instance;      \
    }
ZV_STATE_INSTANCE(ByteRangeDownloaderDisconnectedState)
ZV_STATE_INSTANCE(ByteRangeDownloaderConnectingState)
ZV_STATE_INSTANCE(ByteRangeDownloaderWaitingToReconnectState)
ZV_STATE_INSTANCE(ByteRangeDownloaderIdleState)
ZV_STATE_INSTANCE(ByteRangeDownloaderDownloadingState)
ZV_STATE_INSTANCE(ByteRangeDownloaderSuspendedState)
ZV_STATE_INSTANCE(ByteRangeDownloaderConnectionDownState)
#undef ZV_STATE_INSTANCE

void ByteRangeDownloaderBaseState::enter(ByteRangeDownloader& d, const MicroTime& now) {
    d.m_stateEnteredAt = now;
    d.m_nextDeadline = MicroTime::INFINITE;
}

int ByteRangeDownloaderBaseState::suspend(ByteRangeDownloader& d, const MicroTime&) {
    d.m_suspendRequested = true;
    return 0;
}

int ByteRangeDownloaderBaseState::resume(ByteRangeDownloader& d, const MicroTime&) {
    d.m_suspendRequested = false;
    return 0;
}

int ByteRangeDownloaderBaseState::setReceiveAllowed(ByteRangeDownloader& d, const MicroTime&, bool allowed) {
    d.m_receiveAllowed = allowed;
    return 0;
}

void ByteRangeDownloaderDisconnectedState::enter(ByteRangeDownloader& d, const MicroTime& now) {
    ByteRangeDownloaderBaseState::enter(d, now);
    d.releaseRequests();
    d.m_host.clear();
    d.m_receiveAllowed = true;
    d.m_firstConnectTime = d.m_lastConnectTime = MicroTime::INFINITE;
    d.m_requests.clear();
    d.m_receivingTasks.clear();
    d.m_lastError = d.m_lastSystemError = d.m_lastCloseCode = 0;
    d.m_connectionFailureReported = false;
    // A later connection starts from the estimates this one reached.
    for (int i = 0; i < 2 && static_cast<size_t>(i) < d.m_filters.size(); ++i)
        d.m_filterInitial[i] = static_cast<int64_t>(d.m_filters[i].estimate(now.microseconds()));
    d.m_requestsIssued = d.m_requestsCompleted = 0;
    d.m_bytesRequested = d.m_bytesReceived = 0;
}

void ByteRangeDownloaderDisconnectedState::exit(ByteRangeDownloader& d, const MicroTime&) {
    d.rebuildFilters();
}

int ByteRangeDownloaderConnectingState::onConnectionEvent(ByteRangeDownloader& d, const MicroTime& now) {
    const int state = d.m_connection ? d.m_connection->getState() : net::CONNECTION_FAILED;
    if (state == net::CONNECTION_IDLE || state == net::CONNECTION_ACTIVE) {
        if (d.m_firstConnectTime.isInfinite()) d.m_firstConnectTime = now;
        d.m_lastConnectTime = now;
        d.changeState(now, ByteRangeDownloaderIdleState::instance());
        return 0;
    }
    if (state == net::CONNECTION_CREATED || state == net::CONNECTION_CONNECTING) return 0;
    return d.failConnection(now, d.m_connection ? d.m_connection->getErrorCode() : -1);
}

void ByteRangeDownloaderWaitingToReconnectState::enter(ByteRangeDownloader& d, const MicroTime& now) {
    d.m_stateEnteredAt = now;
    d.m_receiveAllowed = true;
    d.m_lastConnectTime = MicroTime::INFINITE;
    d.m_requests.clear();
    d.m_receivingTasks.clear();
    d.m_bytesRequested = d.m_bytesReceived = 0;
    d.m_lastError = d.m_lastSystemError = d.m_lastCloseCode = 0;
    d.m_requestsIssued = d.m_requestsCompleted = 0;
    d.m_connectionFailureReported = false;
    d.m_nextDeadline = now + MicroTime(static_cast<int64_t>(d.m_reconnectDelay) * 1000);
}

int ByteRangeDownloaderWaitingToReconnectState::onTimer(ByteRangeDownloader& d, const MicroTime& now) {
    if (now < d.m_nextDeadline) return 0;
    const int result = d.openConnection();
    if (result == 0) {
        d.changeState(now, ByteRangeDownloaderConnectingState::instance());
        return 0;
    }
    d.m_lastConnectFailed = true;
    d.changeState(now, ByteRangeDownloaderConnectionDownState::instance());
    return result;
}

int ByteRangeDownloaderIdleState::onConnectionEvent(ByteRangeDownloader& d, const MicroTime& now) {
    return d.connectionChanged(now, false);
}

void ByteRangeDownloaderDownloadingState::enter(ByteRangeDownloader& d, const MicroTime& now) {
    d.m_stateEnteredAt = now;
    if (auto listener = d.listener()) listener->onDownloadStarted(d.m_id);
    d.updateNextDeadline();
}

void ByteRangeDownloaderDownloadingState::exit(ByteRangeDownloader& d, const MicroTime& now) {
    if (auto listener = d.listener()) listener->onDownloadStopped(d.m_id);
    d.pauseFilters(now);
}

int ByteRangeDownloaderDownloadingState::onConnectionEvent(ByteRangeDownloader& d, const MicroTime& now) {
    return d.connectionChanged(now, true);
}

int ByteRangeDownloaderDownloadingState::onResponseEvent(ByteRangeDownloader& d, const MicroTime& now,
                                                         ByteRangeDownloader::ReceivingTaskList& done) {
    return d.handleResponse(now, done);
}

int ByteRangeDownloaderDownloadingState::onTimer(ByteRangeDownloader& d, const MicroTime& now) {
    if (!(d.m_nextDeadline < now)) return 0;
    d.reportSentFrontAttempt(-13, now);
    d.m_lastError = -13;
    d.m_lastSystemError = 0;
    d.changeState(now, ByteRangeDownloaderConnectionDownState::instance());
    return -13;
}

void ByteRangeDownloaderDownloadingState::pauseAndSuspend(ByteRangeDownloader& d, const MicroTime& now) {
    if (d.m_connection) d.m_connection->pause();
    d.closeFrontRun(now);
    d.changeState(now, ByteRangeDownloaderSuspendedState::instance());
}

int ByteRangeDownloaderDownloadingState::suspend(ByteRangeDownloader& d, const MicroTime& now) {
    d.m_suspendRequested = true;
    pauseAndSuspend(d, now);
    return 0;
}

int ByteRangeDownloaderDownloadingState::setReceiveAllowed(ByteRangeDownloader& d, const MicroTime& now,
                                                           bool allowed) {
    d.m_receiveAllowed = allowed;
    if (!allowed) pauseAndSuspend(d, now);
    return 0;
}

void ByteRangeDownloaderSuspendedState::enter(ByteRangeDownloader& d, const MicroTime& now) {
    ByteRangeDownloaderBaseState::enter(d, now);
    // A response time measured across a suspension says nothing.
    if (!d.m_requests.empty()) d.m_requests.front()->measureResponseTime = false;
}

void ByteRangeDownloaderSuspendedState::exit(ByteRangeDownloader& d, const MicroTime& now) {
    const MicroTime suspended = now - d.m_stateEnteredAt;
    for (ByteRangeReceivingTask& task : d.m_receivingTasks) {
        if (task.deadline == MicroTime::ZERO) {
            const MicroTime limit =
                task.urlRequestTask ? task.urlRequestTask->getTimeLimit() : MicroTime::INFINITE;
            task.deadline = now + limit;
        } else {
            task.deadline = task.deadline + suspended;
        }
    }
}

int ByteRangeDownloaderSuspendedState::onConnectionEvent(ByteRangeDownloader& d, const MicroTime& now) {
    return d.connectionChanged(now, true);
}

int ByteRangeDownloaderSuspendedState::resume(ByteRangeDownloader& d, const MicroTime& now) {
    d.m_suspendRequested = false;
    if (d.m_receiveAllowed && !d.m_receivingTasks.empty()) {
        if (d.m_connection) d.m_connection->resume();
        d.changeState(now, ByteRangeDownloaderDownloadingState::instance());
    }
    return 0;
}

int ByteRangeDownloaderSuspendedState::setReceiveAllowed(ByteRangeDownloader& d, const MicroTime& now,
                                                         bool allowed) {
    d.m_receiveAllowed = allowed;
    if (!d.m_suspendRequested && allowed && !d.m_receivingTasks.empty()) {
        if (d.m_connection) d.m_connection->resume();
        d.changeState(now, ByteRangeDownloaderDownloadingState::instance());
    }
    return 0;
}

void ByteRangeDownloaderConnectionDownState::enter(ByteRangeDownloader& d, const MicroTime& now) {
    ByteRangeDownloaderBaseState::enter(d, now);
    d.releaseRequests();
    d.closeConnection();
}

void ByteRangeDownloaderConnectionDownState::exit(ByteRangeDownloader& d, const MicroTime&) {
    d.m_lastConnectFailed = false;
}

}  // namespace ase
}  // namespace quorvex
