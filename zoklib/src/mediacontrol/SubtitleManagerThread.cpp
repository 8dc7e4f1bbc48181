#include "SubtitleManagerThread.h"

#include <algorithm>

#include "AseErrorCode.h"
#include "AseUrl.h"
#include "AsyncHttpSocketClient.h"
#include "ByteRange.h"
#include "DfxpParser.h"
#include "Digester.h"
#include "HttpError.h"
#include "IpConnectivityManager.h"
#include "Log.h"
#include "PlaybackReporter.h"
#include "SubtitleBuffer.h"
#include "SubtitleLogContext.h"
#include "Time.h"
#include "TraceArea.h"
#include "ZLib.h"
#include "ZVError.h"

namespace quorvex {
namespace mediacontrol {

namespace {

// One wait on the client while connecting; a stop wakes it at once.
const int64_t SELECT_US = 100000;
// One wait between empty reads of the body.
const int64_t BODY_WAIT_US = 20000;

ZVErr asError(int code) {
    ZVErr failure;
    failure.pushError(new base::ASError(code));
    return failure;
}

ZVErr httpError(int status) {
    ZVErr failure;
    failure.pushError(new net::HttpError(status));
    return failure;
}

}  // namespace

// SubtitleHttpListener

void SubtitleHttpListener::setTarget(std::shared_ptr<zoklog::PlaybackReporter> target) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_target = std::move(target);
}

std::shared_ptr<zoklog::PlaybackReporter> SubtitleHttpListener::target() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_target;
}

void SubtitleHttpListener::lookupSucceeded(int reserved, const net::DnsManager::Config& config,
                                           const net::MicroTime& duration,
                                           const std::vector<std::string>& names,
                                           const std::vector<std::pair<std::string, int>>& addresses) {
    const std::shared_ptr<zoklog::PlaybackReporter> reporter = target();
    if (!reporter) return;
    reporter->dnsLookupCompleted(reserved, config.servers,
                                 static_cast<uint32_t>(duration.microseconds() / 1000), names,
                                 net::ttlRecords(addresses));
}

void SubtitleHttpListener::lookupFailed(int reserved, const net::DnsManager::Config& config,
                                        const net::MicroTime& duration, const net::DnsManager::Host& host,
                                        int status) {
    const std::shared_ptr<zoklog::PlaybackReporter> reporter = target();
    if (!reporter) return;
    reporter->dnsLookupFailed(reserved, config.servers, static_cast<uint32_t>(duration.microseconds() / 1000),
                              host.name, status);
}

void SubtitleHttpListener::routeTraced(const std::string& destination,
                                       const std::vector<net::PacketTrace>& hops) {
    const std::shared_ptr<zoklog::PlaybackReporter> reporter = target();
    if (!reporter) return;
    reporter->traceRoute(destination, ase::routeHops(hops));
}

// SubtitleManagerThread

SubtitleManagerThread::SubtitleManagerThread(std::weak_ptr<SubtitleManager::SubtitleListener> listener,
                                             int32_t outputMode, const std::string& url,
                                             const std::map<std::string, std::string>& hashes,
                                             int64_t rangeStart, int64_t rangeEnd, bool markup,
                                             std::shared_ptr<zoklog::SubtitleLogContext> logContext,
                                             int64_t deadlineMs)
    : base::Thread(&base::THREAD_MC_SUBTITLE_MANAGER, std::string()),
      m_listener(std::move(listener)),
      m_outputMode(outputMode),
      m_url(url),
      m_hashes(hashes),
      m_rangeStart(rangeStart),
      m_rangeEnd(rangeEnd),
      m_markup(markup),
      m_logContext(std::move(logContext)),
      m_networkListener(std::make_shared<SubtitleHttpListener>()),
      m_deadlineMs(deadlineMs) {}

SubtitleManagerThread::~SubtitleManagerThread() {
    if (GetState() == Running) abort();
    clearFinished();
    Wait(base::Time(0));
}

void SubtitleManagerThread::abort() {
    base::ScopedMutex lock(mutex);
    m_stopRequested.store(true, std::memory_order_release);
    if (m_buffer) m_buffer->aborted = true;
    if (m_parser) {
        m_parser->abort();
        m_parser.reset();
    }
    // The download may be waiting on the network: wake it so that it sees
    // the stop now rather than at the end of its wait.
    if (m_client) m_client->wake();
}

std::shared_ptr<xml::DfxpParser> SubtitleManagerThread::parser() {
    base::ScopedMutex lock(mutex);
    return m_parser;
}

bool SubtitleManagerThread::pastDeadline() const {
    return base::Time::monoMS() > m_deadline;
}

void SubtitleManagerThread::finish(const ZVErr& result) {
    // Under the mutex an abort either comes first, and the outcome is kept
    // but not published (the manager has stopped this download), or comes
    // after, and clears what was published.
    base::ScopedMutex lock(mutex);
    m_result = result;
    if (!stopRequested()) m_finished.store(true, std::memory_order_release);
}

void SubtitleManagerThread::closeClient() {
    std::shared_ptr<net::IAsyncHttpClient> client;
    {
        base::ScopedMutex lock(mutex);
        client.swap(m_client);
    }
    if (!client) return;
    if (m_connection) {
        client->closeConnection(m_connection);
        m_connection.reset();
    }
    client->deinit();
}

bool SubtitleManagerThread::waitOnClient(int64_t microseconds) {
    if (stopRequested() || pastDeadline()) return false;
    std::shared_ptr<net::IAsyncHttpClient> client;
    {
        base::ScopedMutex lock(mutex);
        client = m_client;
    }
    if (!client) return false;
    std::vector<std::shared_ptr<net::IAsyncHttpConnection>> ready;
    const int waited = client->wait(ready, net::MicroTime(microseconds));
    if (waited > 0 && (waited & net::IAsyncHttpClient::WAKE)) client->consumeWake();
    // A pending connection event would make every later wait return at
    // once; the body is read directly, so the event carries nothing here.
    if (waited > 0 && (waited & net::IAsyncHttpClient::READY) && m_connection) m_connection->takeEvent();
    return !stopRequested() && !pastDeadline();
}

void SubtitleManagerThread::Run() {
    m_deadline = base::Time::monoDeadlineMS(static_cast<uint64_t>(std::max<int64_t>(m_deadlineMs, 0)));
    ZVErr fetched = fetch();
    if (!fetched.ok()) {
        fetched.push(ZVErr_FileNotOpened);
        finish(fetched);
        closeClient();
        return;
    }
    if (stopRequested()) {
        closeClient();
        return;
    }

    std::shared_ptr<SubtitleBuffer> buffer = std::make_shared<SubtitleBuffer>(m_logContext);
    auto hash = m_hashes.find("sha256");
    if (hash != m_hashes.end()) {
        buffer->digester = std::make_shared<crypto::Digester>(crypto::DigestAlgo::sha256());
    } else if ((hash = m_hashes.find("sha1")) != m_hashes.end()) {
        buffer->digester = std::make_shared<crypto::Digester>(crypto::DigestAlgo::sha1());
    }
    buffer->maxBytes = MAX_DOCUMENT_BYTES;
    if (buffer->digester) {
        buffer->expectedHash = hash->second;
        buffer->digester->init();
    }
    {
        base::ScopedMutex lock(mutex);
        m_buffer = buffer;
        // An abort between the check above and here missed the buffer.
        if (stopRequested()) buffer->aborted = true;
    }

    ZVErr result = buffer->fill(m_request, [this] { return waitOnClient(BODY_WAIT_US); });
    m_request.reset();
    closeClient();

    if (!result.ok()) {
        base::Log::warn(TRACE_SUBTITLEMANAGER, "Buffer read failed: %s", result.toString().c_str());
        {
            base::ScopedMutex lock(mutex);
            m_buffer.reset();
        }
        finish(result);
        return;
    }
    if (stopRequested()) return;

    if (m_outputMode == 1) {
        const std::shared_ptr<SubtitleManager::SubtitleListener> listener = m_listener.lock();
        if (listener) {
            std::string text;
            const ZVErr inflated = base::ZLib::uncompress(text, buffer->compressed);
            if (inflated.ok()) {
                listener->subtitleData(text);
            } else {
                // The copy was made here: a failure to read it back must not
                // pass for a delivered document.
                base::Log::error(TRACE_SUBTITLEMANAGER, "Subtitle document could not be inflated (%s)",
                                 inflated.toString().c_str());
                result = inflated;
            }
        }
    } else {
        std::shared_ptr<xml::DfxpParser> parser = std::make_shared<xml::DfxpParser>(m_markup);
        {
            base::ScopedMutex lock(mutex);
            if (stopRequested()) parser->abort();
            m_parser = parser;
        }
        result = parser->parse(buffer->compressed);
    }

    {
        base::ScopedMutex lock(mutex);
        m_buffer.reset();
    }
    buffer.reset();
    if (!result.ok())
        base::Log::error(TRACE_SUBTITLEMANAGER, "DfxpParser failed for %s (%s)", result.toString().c_str(),
                         m_url.c_str());
    finish(result);
}

ZVErr SubtitleManagerThread::fetch() {
    std::shared_ptr<net::IAsyncHttpClient> client;
    const int made = net::AsyncHttpSocketClient::create(client, net::IpConnectivityManager::instance(),
                                                        net::asyncHttpListener(), m_networkListener.get(),
                                                        m_networkListener.get());
    if (made != 0 || !client) {
        base::Log::warn(TRACE_SUBTITLEMANAGER, "failed to construct http client: %d", made);
        return asError(made);
    }
    if (stopRequested()) return ZVErr_Aborted;
    const int initialised = client->init();
    if (initialised != 0) {
        base::Log::warn(TRACE_SUBTITLEMANAGER, "failed to init http client: %d", initialised);
        return asError(initialised);
    }
    {
        // From here an abort can wake the client's waits.
        base::ScopedMutex lock(mutex);
        m_client = client;
    }
    if (stopRequested()) return ZVErr_Aborted;

    net::AseUrl target(m_url);
    net::HttpHeaderMap headers;
    headers.insert(ase::makeRangeHeader(ase::ByteRange{m_rangeStart, m_rangeEnd}));
    bool reconnect = true;
    int redirects = 0;
    std::vector<std::shared_ptr<net::IAsyncHttpConnection>> ready;

    // Failures that end the attempt are reported to the log context once,
    // which then is done with.
    auto fail = [this](const ZVErr& failure) {
        if (m_logContext) m_logContext->reportErrors(failure);
        m_logContext.reset();
        return failure;
    };

    for (;;) {
        if (stopRequested()) return ZVErr_Aborted;
        if (pastDeadline()) {
            base::Log::warn(TRACE_SUBTITLEMANAGER, "subtitle download timed out: %s", m_url.c_str());
            return fail(ZVErr_TimedOut);
        }
        if (reconnect) {
            if (!target.isValid() || target.getHost().empty()) {
                base::Log::warn(TRACE_SUBTITLEMANAGER, "bad subtitle URL: %s", m_url.c_str());
                return fail(ZVErr_BadParameter);
            }
            // This client speaks no TLS: an https document (or a redirect to
            // one) would be asked for in clear.
            if (!target.isHttp()) {
                base::Log::warn(TRACE_SUBTITLEMANAGER, "subtitle URL is not http: %s", target.str().c_str());
                return fail(ZVErr_BadParameter);
            }
            const int opened = client->openConnection(
                target.getHost(), target.getPort() ? target.getPort() : 80, 0x8000, nullptr, m_connection);
            if ((opened != 0 && opened != -11) || !m_connection) {
                base::Log::warn(TRACE_SUBTITLEMANAGER, "failed to open connection: %d", opened);
                return fail(asError(opened));
            }
            if (m_logContext) m_logContext->setServer(m_connection->getRemoteAddress());
            if (stopRequested()) return ZVErr_Aborted;
        }

        const int waited = client->wait(ready, net::MicroTime(SELECT_US));
        reconnect = false;
        if (waited < 0) {
            base::Log::warn(TRACE_SUBTITLEMANAGER, "client select failed: %d", waited);
            return fail(asError(waited));
        }
        if (waited & net::IAsyncHttpClient::WAKE) client->consumeWake();
        if (!(waited & net::IAsyncHttpClient::READY)) continue;

        const int event = m_connection->takeEvent();
        if (event == net::EVENT_STATE_CHANGED) {
            if (m_connection->getState() != net::CONNECTION_IDLE) {
                const int code = m_connection->getErrorCode();
                base::Log::warn(TRACE_SUBTITLEMANAGER, "failed to open connection: %d", code);
                return fail(asError(code));
            }
            const int sent = m_connection->sendGetRequest(target, headers, nullptr, m_request);
            if (sent != 0 || !m_request) {
                base::Log::warn(TRACE_SUBTITLEMANAGER, "get failed: %d", sent);
                return fail(asError(sent));
            }
            continue;
        }
        if (event != net::EVENT_RESPONSE_READY) continue;
        m_connection->takeResponse();
        if (!m_request) continue;
        const int state = m_request->getState();
        if (state != 6 && state != 7) continue;

        const int status = m_request->getResponseCode();
        if (status < 300) {
            const int64_t stated = m_request->isChunked() ? -1 : m_request->getContentLength();
            if (stated > MAX_DOCUMENT_BYTES) {
                base::Log::warn(TRACE_SUBTITLEMANAGER,
                                "subtitle document of %lld bytes is larger than %lld: %s",
                                static_cast<long long>(stated), static_cast<long long>(MAX_DOCUMENT_BYTES),
                                m_url.c_str());
                return fail(asError(net::AS_CONNECTION_FAILED));
            }
            if (m_logContext) m_logContext->reportResponseStarted();
            return ZVErr();
        }
        if (status >= 400) {
            if (m_logContext) m_logContext->reportResponse(status);
            m_logContext.reset();
            return httpError(status);
        }
        if (++redirects > MAX_REDIRECTS) {
            base::Log::warn(TRACE_SUBTITLEMANAGER, "more than %d redirects for %s", MAX_REDIRECTS,
                            m_url.c_str());
            return fail(httpError(status));
        }
        // A relative target is taken against the URL that answered.
        net::AseUrl next(m_request->getResponseHeader("Location"));
        if (!next.isValid() || (next.getScheme().empty() && !next.resolve(target))) {
            base::Log::warn(TRACE_SUBTITLEMANAGER, "bad redirect from %s", m_url.c_str());
            return fail(httpError(status));
        }
        target = next;
        m_url = target.str();
        client->closeConnection(m_connection);
        m_connection.reset();
        m_request.reset();
        reconnect = true;
    }
}

}  // namespace mediacontrol
}  // namespace quorvex
