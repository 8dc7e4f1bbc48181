#include "InstrumentationSender.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "AseUrl.h"
#include "AsyncHttpSocketClient.h"
#include "AsyncHttpSocketRequest.h"
#include "Log.h"
#include "ReportUrl.h"

namespace quorvex {
namespace zoklog {

using net::IAsyncHttpClient;
using net::IAsyncHttpConnection;
using net::IAsyncHttpRequest;

namespace {

const double kNoLimit = 1e18;
const double kWaitSliceMs = 500;

}  // namespace

InstrumentationSender::InstrumentationSender() : Thread(&THREAD_INSTRUMENTATION_SENDER, "") {}

InstrumentationSender::~InstrumentationSender() {
    stop(0);
}

void InstrumentationSender::send(const std::string& url, const std::string& body) {
    Batch dropped;
    {
        base::ScopedMutex lock(m_mutex);
        if (m_stopping) return;
        if (m_batches.size() >= kMaxPendingBatches) {
            dropped = std::move(m_batches.front());
            m_batches.pop_front();
        }
        m_batches.push_back(Batch{url, body});
        if (!m_started) {
            m_started = true;
            Start();
        }
        m_changed.broadcast();
    }
    if (!dropped.url.empty()) report(dropped, "dropped, too many batches waiting");
}

void InstrumentationSender::stop(double limitMs) {
    {
        base::ScopedMutex lock(m_mutex);
        if (!m_stopping) {
            m_stopping = true;
            m_stopLimitMs = limitMs;
            m_stopWatch.restart();
        }
        m_changed.broadcast();
        if (!m_started) return;
    }
    Wait(base::Time(0));
}

double InstrumentationSender::remainingMs() {
    base::ScopedMutex lock(m_mutex);
    return m_stopping ? m_stopLimitMs - m_stopWatch.elapsed() : kNoLimit;
}

void InstrumentationSender::Run() {
    for (;;) {
        Batch batch;
        {
            base::ScopedMutex lock(m_mutex);
            while (m_batches.empty() && !m_stopping) m_changed.wait(&m_mutex, base::Time(0));
            if (m_batches.empty()) return;
            batch = std::move(m_batches.front());
            m_batches.pop_front();
        }
        std::string why;
        int status = 0;
        for (int attempt = 0; attempt < 2 && (status < 200 || status > 299); ++attempt) {
            const double remaining = remainingMs();
            if (remaining <= 0) {
                why = "shut down before it was sent";
                break;
            }
            status = post(batch.url, batch.body, remaining, &why);
        }
        if (status < 200 || status > 299) report(batch, why);
    }
}

void InstrumentationSender::report(const Batch& batch, const std::string& why) {
    base::Log::warn(TRACE_INSTRUMENTATION, "INSTRUMENTATION POST FAILED: %s (%zu bytes): %s",
                    reportUrl(batch.url).c_str(), batch.body.size(), why.c_str());
}

int InstrumentationSender::post(const std::string& text, const std::string& body, double abortAfterMs,
                                std::string* why) {
    const net::AseUrl url(text);
    if (!url.isValid() || url.getHost().empty()) {
        *why = "not a URL";
        return 0;
    }
    // The sender speaks no TLS: an https batch would leave in clear.
    if (!url.isHttp()) {
        *why = "not an http address";
        return 0;
    }
    std::shared_ptr<IAsyncHttpClient> client;
    if (net::AsyncHttpSocketClient::create(client, nullptr, nullptr, nullptr, nullptr) != 0 ||
        client->init() != 0) {
        *why = "no HTTP client";
        return 0;
    }
    std::shared_ptr<IAsyncHttpConnection> connection;
    const int opened = client->openConnection(url.getHost(), url.getPort(), 0, nullptr, connection);
    if (opened != 0 && opened != -11) {
        *why = "connection failed (" + std::to_string(opened) + ")";
        client->deinit();
        return 0;
    }
    const base::Stopwatch total;
    base::Stopwatch step;
    std::shared_ptr<IAsyncHttpRequest> request;
    const net::HttpHeaderMap headers = {{"Content-Type", "application/json"}};
    std::vector<std::shared_ptr<IAsyncHttpConnection>> ready;
    int status = 0;
    for (;;) {
        if (request && request->getState() >= net::AsyncHttpSocketRequest::RECEIVING_BODY) {
            status = request->getResponseCode();
            *why = "status " + std::to_string(status);
            break;
        }
        const int state = connection->getState();
        if (state == net::CONNECTION_FAILED || state == net::CONNECTION_CLOSED) {
            *why = (request ? "connection lost (" : "connection failed (") +
                   std::to_string(connection->getErrorCode()) + ")";
            break;
        }
        const double limit = std::min((request ? kAnswerLimitMs : kConnectLimitMs) - step.elapsed(),
                                      abortAfterMs - total.elapsed());
        if (limit <= 0) {
            *why = request ? "no answer in time" : "no connection in time";
            break;
        }
        const int woken =
            client->wait(ready, net::MicroTime(static_cast<uint64_t>(std::min(limit, kWaitSliceMs) * 1000)));
        if (woken & IAsyncHttpClient::WAKE) client->consumeWake();
        connection->takeEvent();
        if (!request && connection->getState() == net::CONNECTION_IDLE) {
            const int issued = connection->sendRequest(
                IAsyncHttpRequest::POST, 1, url, headers, reinterpret_cast<const uint8_t*>(body.data()),
                static_cast<uint32_t>(body.size()), net::MicroTime::INFINITE, nullptr, request);
            if (issued != 0) {
                *why = "request not issued (" + std::to_string(issued) + ")";
                break;
            }
            step.restart();
        }
    }
    client->closeConnection(connection);
    client->deinit();
    return status;
}

}  // namespace zoklog
}  // namespace quorvex
