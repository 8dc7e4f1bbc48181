#include "SubtitleLogContext.h"

#include <atomic>

#include "PlaybackReporter.h"
#include "ReportClock.h"
#include "ZVError.h"

namespace quorvex {
namespace zoklog {

namespace {

// Starts are made on several threads at once.
std::atomic<int32_t> lastConnectionId{-1};

// The streaming-engine code that names why a connection could not be made.
int32_t failedConnectionCode(const ZVErr& result) {
    if (auto entry = std::dynamic_pointer_cast<base::ASError>(result.find(ZVErr_ASError)))
        return entry->asCode();
    if (result.contains(ZVErr_ConnRefused)) return -58;
    if (result.contains(ZVErr_ConnReset)) return -60;
    if (result.contains(ZVErr_DNSTimedOut)) return -53;
    if (result.contains(ZVErr_NotFound)) return -54;
    if (result.contains(ZVErr_TimedOut)) return -57;
    return -1;
}

}  // namespace

SubtitleLogContext::SubtitleLogContext() {
    m_attempt.connectionId = -1;
    m_attempt.firstByte = -1;
    m_attempt.lastByte = -2;
    m_attempt.httpStatus = -1;
}

SubtitleLogContext::~SubtitleLogContext() = default;

void SubtitleLogContext::start(const std::string& url, int32_t cdnId, const std::string& streamId,
                               const std::shared_ptr<PlaybackReporter>& reporter) {
    m_url = url;
    m_cdnId = cdnId;
    m_streamId = streamId;
    m_reporter = reporter;
    m_attempt.connectionId = lastConnectionId.fetch_sub(1) - 1;
    m_attempt.url = url;
    m_attempt.firstByte = 0;
    m_attempt.lastByte = -1;
}

void SubtitleLogContext::setServer(const std::string& address) {
    m_server = address;
    m_attempt.requestTime = ReportClock::micro();
}

void SubtitleLogContext::reportOpened() {
    if (m_reporter)
        m_reporter->connectionOpened(m_attempt.connectionId, -1, m_attempt.url.getHost(),
                                     m_attempt.url.getPort(), std::to_string(m_cdnId), "", m_server, 0, 0);
}

void SubtitleLogContext::reportClosed(int32_t errorCode) {
    if (m_reporter) m_reporter->connectionClosed(m_attempt.connectionId, -1, errorCode, 0, false);
}

void SubtitleLogContext::reportResponseStarted() {
    m_attempt.responseTime = ReportClock::micro();
    reportOpened();
    m_opened = true;
}

void SubtitleLogContext::reportResponse(int64_t status) {
    m_attempt.httpStatus = static_cast<int32_t>(status);
    reportOpened();
    reportClosed(0);
    finalReport();
}

void SubtitleLogContext::reportSuccess(int64_t bytes) {
    reportClosed(0);
    m_attempt.httpStatus = 200;
    m_attempt.completionTime = ReportClock::micro();
    m_attempt.bodyBytes = static_cast<int32_t>(static_cast<uint32_t>(bytes));
    m_opened = false;
    finalReport();
}

void SubtitleLogContext::reportHashFailure() {
    m_hashFailed = true;
    reportClosed(0);
    finalReport();
}

void SubtitleLogContext::reportErrors(const ZVErr& result) {
    m_errorText = result.toString();
    if (m_opened) {
        reportClosed(-56);
    } else if (m_reporter) {
        m_reporter->connectionFailed(m_attempt.connectionId, -1, m_attempt.url.getHost(),
                                     m_attempt.url.getPort(), std::to_string(m_cdnId), "", m_server, 0, 0,
                                     failedConnectionCode(result), 0);
    }
    finalReport();
}

void SubtitleLogContext::finalReport() {
    if (m_reporter)
        m_reporter->reportAttempt(m_attempt, net::AseUrl(m_url), m_cdnId, m_streamId, "timedtext",
                                  m_errorText, m_hashFailed ? "dfxphash" : "");
}

}  // namespace zoklog
}  // namespace quorvex
