#include "RevocationFetch.h"

#include <openssl/bio.h>

#include <map>
#include <mutex>
#include <vector>

#include "AseUrl.h"
#include "HttpHeaderMap.h"
#include "IAsyncHttpClient.h"
#include "IAsyncHttpConnection.h"
#include "IAsyncHttpRequest.h"
#include "Mutex.h"

using quorvex::ZVErr;
using quorvex::base::Mutex;
using quorvex::base::ScopedMutex;
using quorvex::net::AseUrl;
using quorvex::net::HttpHeaderMap;
using quorvex::net::IAsyncHttpClient;
using quorvex::net::IAsyncHttpConnection;
using quorvex::net::IAsyncHttpRequest;
using quorvex::net::MicroTime;

namespace {

// Made by static initialisation so that they exist before any TLS
// connection and until exit.
Mutex g_crlMutex(quorvex::MutexRank_X509CRLSHUTDOWNMUTEX, "X509CRL_SHUTDOWN_MUTEX");
Mutex g_ocspMutex(quorvex::MutexRank_X509OCSPSHUTDOWNMUTEX, "X509OCSP_SHUTDOWN_MUTEX");
bool g_crlStopped = false;
bool g_ocspStopped = false;

void setFlag(Mutex& mutex, bool& flag, bool value) {
    ScopedMutex lock(mutex);
    flag = value;
}

bool readFlag(Mutex& mutex, const bool& flag) {
    ScopedMutex lock(mutex);
    return flag;
}

const int RECEIVE_BUFFER = 32768;
const int64_t POLL_US = 100000;

// A responder is taken for one that does not answer (a host that drops the
// connection's SYNs, a name server that never answers, a stopped process, a
// wedged server) when a step of its fetch has not moved on in time:
// - its name and its connect each within CONNECT_PATIENCE, which holds a
//   SYN sent again at the kernel's first time-out (1 s: a SYN lost on the
//   way) and its answer across a slow link;
// - its answer within ANSWER_PATIENCE and twice the round trip the connect
//   took, so that a distant responder is heard.
// A busy responder is given longer (BUSY_CONNECT_PATIENCE, BUSY_PATIENCE and
// that round trip): one that other fetches wait on too, or that took another
// fetch's connect or began another's answer within the step's patience. Many
// handshakes at once ask it together, and its queue of connections or its
// answers may take longer then (a SYN dropped twice by a full queue is sent
// again at 3 s). A responder that keeps answering other fetches while the
// step waits, each within the step's busy patience of the one before (one
// that answers one request at a time, each in a second, takes the step past
// its own patience), to requests sent before the step's or within that
// patience after it, works through a queue the step stands in: the step
// waits on, within the fetch's time-out. One that keeps answering requests
// sent later has skipped the step's (a wedged service beside one that
// answers on the same host and port): it is not waited on past that.
// Otherwise the check fails softly, rather than holding the handshake for
// the connect's or the fetch's time-out.
const MicroTime CONNECT_PATIENCE(1500000);
const MicroTime BUSY_CONNECT_PATIENCE(3500000);
const MicroTime ANSWER_PATIENCE(500000);
const MicroTime BUSY_PATIENCE(2000000);
const int MAX_CONNECT_RETRIES = 3;
// Such a responder is not asked again for this long: the other checks of
// the walk, and the handshakes beside it, fail softly at once.
const MicroTime SILENCE_REMEMBERED(60000000);
const size_t MOST_RESPONDERS = 64;

// What is known of responders (host:port) from every handshake's checks:
// until when one that left a request unanswered is not asked again, when
// one last took a connection and began an answer, and how many fetches wait
// on its answer.
class Responders {
public:
    bool silent(const std::string& responder) {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_known.find(responder);
        if (found == m_known.end() || found->second.silentUntil.isInfinite()) return false;
        if (found->second.silentUntil < MicroTime::now()) {
            found->second.silentUntil = MicroTime::INFINITE;
            return false;
        }
        return true;
    }
    void remember(const std::string& responder) {
        std::lock_guard<std::mutex> lock(m_mutex);
        Known& known = entry(responder);
        known.silentUntil = MicroTime::now() + SILENCE_REMEMBERED;
        known.answered = MicroTime::INFINITE;
    }
    void connected(const std::string& responder) {
        std::lock_guard<std::mutex> lock(m_mutex);
        entry(responder).connected = MicroTime::now();
    }
    // The responder began the answer to a request sent at the time given.
    void answered(const std::string& responder, const MicroTime& asked) {
        std::lock_guard<std::mutex> lock(m_mutex);
        Known& known = entry(responder);
        known.silentUntil = MicroTime::INFINITE;
        known.answered = MicroTime::now();
        known.answeredAsked = asked;
    }
    // Whether the responder is busy rather than silent: another fetch than
    // the asker's waits on its answer too, or within the span it took a
    // connection or began an answer.
    bool busy(const std::string& responder, const MicroTime& span) {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_known.find(responder);
        if (found == m_known.end()) return false;
        const Known& known = found->second;
        const MicroTime now = MicroTime::now();
        const auto within = [&](const MicroTime& at) { return !at.isInfinite() && now <= at + span; };
        return known.waiting > 1 || within(known.connected) || within(known.answered);
    }
    // Whether the responder is working through a queue that the asker's
    // request, sent at the time given, stands in: within the span it began
    // another fetch's answer after that time (the clock counts
    // milliseconds: one begun in the same one may have been before it), to
    // a request sent before the asker's or within the span after it. One
    // that keeps answering requests sent later while it holds the asker's
    // has skipped it.
    bool answering(const std::string& responder, const MicroTime& since, const MicroTime& span) {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_known.find(responder);
        if (found == m_known.end() || found->second.answered.isInfinite()) return false;
        const Known& known = found->second;
        return since < known.answered && MicroTime::now() <= known.answered + span &&
               known.answeredAsked <= since + span;
    }
    // Whether the responder began an answer within the span.
    bool answeredWithin(const std::string& responder, const MicroTime& span) {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_known.find(responder);
        if (found == m_known.end() || found->second.answered.isInfinite()) return false;
        return MicroTime::now() <= found->second.answered + span;
    }
    // A fetch begins (+1) or ends (-1) its wait for the responder's answer.
    void waiting(const std::string& responder, int change) {
        std::lock_guard<std::mutex> lock(m_mutex);
        entry(responder).waiting += change;
    }
    void forget() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_known.clear();
    }

private:
    struct Known {
        MicroTime silentUntil = MicroTime::INFINITE;
        MicroTime connected = MicroTime::INFINITE;
        MicroTime answered = MicroTime::INFINITE;
        MicroTime answeredAsked = MicroTime::INFINITE;
        int waiting = 0;
        MicroTime touched;
    };
    Known& entry(const std::string& responder) {
        auto found = m_known.find(responder);
        if (found == m_known.end()) {
            if (m_known.size() >= MOST_RESPONDERS) {
                // The one heard of longest ago goes, never one that a fetch
                // waits on.
                auto oldest = m_known.end();
                for (auto it = m_known.begin(); it != m_known.end(); ++it) {
                    if (it->second.waiting == 0 &&
                        (oldest == m_known.end() || it->second.touched < oldest->second.touched))
                        oldest = it;
                }
                if (oldest != m_known.end()) m_known.erase(oldest);
            }
            found = m_known.emplace(responder, Known()).first;
        }
        found->second.touched = MicroTime::now();
        return found->second;
    }

    std::mutex m_mutex;
    std::map<std::string, Known> m_known;
};

Responders g_responders;

// One fetch's wait for a responder's answer, counted to the responder
// until the answer begins or the fetch ends.
class AnswerWait {
public:
    AnswerWait() = default;
    ~AnswerWait() { end(); }
    AnswerWait(const AnswerWait&) = delete;
    AnswerWait& operator=(const AnswerWait&) = delete;
    void begin(const std::string& responder) {
        end();
        m_responder = responder;
        g_responders.waiting(m_responder, +1);
    }
    void end() {
        if (m_responder.empty()) return;
        g_responders.waiting(m_responder, -1);
        m_responder.clear();
    }

private:
    std::string m_responder;
};

// What one fetch sends and where its answer goes.
struct FetchPlan {
    Mutex* stopMutex;
    const bool* stopped;
    int method;
    int httpVersion;
    HttpHeaderMap headers;
    const uint8_t* body = nullptr;
    uint32_t bodyLength = 0;
    size_t readSize;
    size_t maxBody;
    std::string* url;  // replaced by each redirect target
    std::vector<uint8_t> response;
};

// A target the fetchers may connect to: an absolute http URL.
bool usableTarget(const AseUrl& target) {
    if (!target.isValid() || target.getScheme().empty() || target.getHost().empty()) return false;
    std::string scheme = target.getScheme();
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Certificate-chosen URLs may name any scheme; only plain http is spoken.
    return scheme == "http";
}

bool runFetch(FetchPlan& plan, int timeoutSeconds, const MicroTime& callerDeadline) {
    std::shared_ptr<IAsyncHttpClient> client;
    if (IAsyncHttpClient::create(client) != 0 || !client) return false;
    if (client->init() != 0) return false;

    const int seconds = timeoutSeconds > 0 ? timeoutSeconds : 60;
    MicroTime deadline = MicroTime::now() + MicroTime(static_cast<int64_t>(seconds) * 1000000);
    if (callerDeadline != MicroTime::INFINITE && callerDeadline < deadline) deadline = callerDeadline;

    std::shared_ptr<IAsyncHttpConnection> connection;
    std::shared_ptr<IAsyncHttpRequest> request;
    std::vector<std::shared_ptr<IAsyncHttpConnection>> ready;
    std::vector<uint8_t> buffer(plan.readSize);
    AseUrl target;
    std::string responder;
    // The step under way with the responder (its name, its connect, its
    // answer): when it began and how long it may take, alone and while the
    // responder answers other fetches; INFINITE once the answer has begun.
    MicroTime stepAt = MicroTime::INFINITE;
    MicroTime stepPatience = CONNECT_PATIENCE;
    MicroTime busyPatience = CONNECT_PATIENCE;
    AnswerWait answerWait;
    int connectionState = -1;
    bool reconnect = true;
    bool requested = false;
    int connectRetries = 0;
    bool succeeded = false;
    int redirects = 0;

    while (true) {
        if (readFlag(*plan.stopMutex, *plan.stopped)) break;
        if (reconnect && !connection) {
            if (plan.url->empty() || !target.set(*plan.url) || !usableTarget(target)) break;
            const uint16_t port = target.getPort() ? target.getPort() : 80;
            responder = target.getHost() + ":" + std::to_string(port);
            if (g_responders.silent(responder)) break;
            stepAt = MicroTime::now();
            stepPatience = CONNECT_PATIENCE;
            busyPatience = BUSY_CONNECT_PATIENCE;
            const int opened =
                client->openConnection(target.getHost(), port, RECEIVE_BUFFER, nullptr, connection);
            if ((opened != 0 && opened != -11) || !connection) break;
            connectionState = connection->getState();
        }
        const int waited = client->wait(ready, MicroTime(POLL_US));
        if (waited != 0 && waited != IAsyncHttpClient::READY) break;
        const MicroTime now = MicroTime::now();
        if (deadline < now) break;
        if (connection && !stepAt.isInfinite() && connectionState == quorvex::net::CONNECTION_CREATED &&
            connection->getState() != quorvex::net::CONNECTION_CREATED) {
            // The name is known: the connect begins.
            stepAt = now;
        }
        if (connection) connectionState = connection->getState();
        if (!stepAt.isInfinite() && stepAt + stepPatience < now &&
            (stepAt + busyPatience < now || !g_responders.busy(responder, stepPatience)) &&
            !g_responders.answering(responder, stepAt, busyPatience)) {
            g_responders.remember(responder);
            break;
        }
        reconnect = false;
        if (waited == 0 || !connection) continue;

        const int event = connection->takeEvent();
        if (event == quorvex::net::EVENT_STATE_CHANGED) {
            if (connection->getState() != quorvex::net::CONNECTION_IDLE) {
                // A connect that a busy responder's full queue reset, or a
                // connection that a responder answering other fetches reset
                // before a byte of its answer (its queue overflowed), is
                // tried again, a few times, within the fetch's time. The
                // request only asks, so asking again is safe.
                const bool unanswered = !requested || !stepAt.isInfinite();
                const bool live = requested ? g_responders.answeredWithin(responder, BUSY_PATIENCE)
                                            : g_responders.busy(responder, CONNECT_PATIENCE);
                if (unanswered && live && connectRetries < MAX_CONNECT_RETRIES) {
                    ++connectRetries;
                    client->closeConnection(connection);
                    connection.reset();
                    request.reset();
                    requested = false;
                    answerWait.end();
                    reconnect = true;
                    continue;
                }
                break;
            }
            plan.response.clear();
            if (connection->sendRequest(plan.method, plan.httpVersion, target, plan.headers, plan.body,
                                        plan.bodyLength, MicroTime::INFINITE, nullptr, request) != 0)
                break;
            requested = true;
            // The answer comes a round trip after the request, as the
            // connect's answer came.
            if (!stepAt.isInfinite()) {
                g_responders.connected(responder);
                const MicroTime connectTook = now - stepAt;
                stepPatience = ANSWER_PATIENCE + connectTook + connectTook;
                busyPatience = BUSY_PATIENCE + connectTook + connectTook;
                stepAt = now;
                answerWait.begin(responder);
            }
            continue;
        }
        if (event != quorvex::net::EVENT_RESPONSE_READY || !request) continue;
        if (!stepAt.isInfinite()) {
            g_responders.answered(responder, stepAt);
            stepAt = MicroTime::INFINITE;
            answerWait.end();
        }
        connection->takeResponse();
        const int state = request->getState();
        if (state != 6 && state != 7) continue;
        uint32_t length = static_cast<uint32_t>(buffer.size());
        const int read = request->readResponseBody(buffer.data(), length);
        if (read != 0 && read != 1) break;
        if (plan.response.size() + length > plan.maxBody) break;  // refuse oversized answers
        plan.response.insert(plan.response.end(), buffer.data(), buffer.data() + length);
        if (read == 0) continue;

        const int status = request->getResponseCode();
        if (status >= 200 && status <= 299) {
            succeeded = true;
            break;
        }
        if (status < 300 || status > 399 || ++redirects > MAX_REDIRECTS) break;
        *plan.url = request->getResponseHeader("Location");
        client->closeConnection(connection);
        connection.reset();
        request.reset();
        requested = false;
        reconnect = true;
    }

    if (connection) client->closeConnection(connection);
    client->deinit();
    return succeeded;
}

}  // namespace

ZVErr getCrlOverHttp(const std::string& url, std::string& body, int timeoutSeconds,
                     const MicroTime& deadline) {
    std::string current = url;
    FetchPlan plan{&g_crlMutex,
                   &g_crlStopped,
                   IAsyncHttpRequest::GET,
                   1,
                   HttpHeaderMap(),
                   nullptr,
                   0,
                   4096,
                   MAX_CRL_BODY,
                   &current,
                   {}};
    const bool ok = runFetch(plan, timeoutSeconds, deadline);
    body.assign(plan.response.begin(), plan.response.end());
    return ok ? ZVErr(quorvex::ZVErr_OK) : ZVErr(quorvex::ZVErr_SSLCrlOcsp);
}

OCSP_RESPONSE* postOcspRequest(std::string& url, int timeoutSeconds, OCSP_REQUEST* request,
                               const MicroTime& deadline) {
    if (!request) return nullptr;
    unsigned char* der = nullptr;
    const int length = i2d_OCSP_REQUEST(request, &der);
    if (length <= 0) return nullptr;
    HttpHeaderMap headers;
    headers["Content-Type"] = "application/ocsp-request";
    FetchPlan plan{&g_ocspMutex,
                   &g_ocspStopped,
                   IAsyncHttpRequest::POST,
                   0,
                   headers,
                   der,
                   static_cast<uint32_t>(length),
                   1024,
                   MAX_OCSP_BODY,
                   &url,
                   {}};
    const bool ok = runFetch(plan, timeoutSeconds, deadline);
    OPENSSL_free(der);
    if (!ok || plan.response.empty()) return nullptr;
    const unsigned char* in = plan.response.data();
    return d2i_OCSP_RESPONSE(nullptr, &in, static_cast<long>(plan.response.size()));
}

void resumeCrlFetching() {
    setFlag(g_crlMutex, g_crlStopped, false);
}
void stopCrlFetching() {
    setFlag(g_crlMutex, g_crlStopped, true);
}
void resumeOcspFetching() {
    setFlag(g_ocspMutex, g_ocspStopped, false);
}
void stopOcspFetching() {
    setFlag(g_ocspMutex, g_ocspStopped, true);
}

void certStatusStart() {
    g_responders.forget();
    resumeCrlFetching();
    resumeOcspFetching();
}

void certStatusStop() {
    stopCrlFetching();
    stopOcspFetching();
}

bool certStatusStopped() {
    return readFlag(g_crlMutex, g_crlStopped) && readFlag(g_ocspMutex, g_ocspStopped);
}
