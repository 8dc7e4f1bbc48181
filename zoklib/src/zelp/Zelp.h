#ifndef QUORVEX_ZELP_ZELP_H
#define QUORVEX_ZELP_ZELP_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ConditionVariable.h"
#include "IHttpStream.h"
#include "IZelp.h"
#include "Mutex.h"
#include "Noncopyable.h"

namespace quorvex {

namespace config {
class SystemData;
}

namespace zelp {

class IZelpHandler;
class ZelpServerErrorEntity;

// The control-protocol transaction engine. A transaction is a loop of
// attempts: the request is written (XML), gzip-compressed, signed and posted
// to the control server over one kept-alive HTTP stream; the answer must be
// signed XML, whose echoed client time must fit, and then its server
// parameters are applied; a failed attempt is retried after a back-off, or
// the server's request for action is carried out when the handler allows
// it. Runs one transaction at a time on the caller's thread; server actions
// run nested transactions on the same engine. abort and close may come from
// any thread.
//
// Safety rules that the engine keeps whatever the server asks:
// - requests never move from https to http: the plain-HTTP hook of a
//   request acts only in debug builds with the plain-HTTP option on, and
//   neither a redirect nor a switch of endpoint may leave https;
// - answers that are unsigned, badly signed or plain text are rejected, and
//   the destructive steps taken on them (deleting credentials, setting the
//   clock, a factory reset) happen only when they came over verified TLS;
// - back-off waits are at most kMaxBackoffSeconds and a transaction makes at
//   most kMaxAttempts attempts, whatever "retrycontrol" says;
// - a request whose payload could not be encrypted, or that could not be
//   signed, is not sent, and the attempt fails.
class Zelp : public IZelp, private base::Noncopyable {
public:
    static constexpr uint32_t kMaxAttempts = 20;
    static constexpr uint64_t kMaxBackoffSeconds = 300;

    // A source of random numbers for the back-off.
    typedef std::function<uint32_t()> RandomSource;

    // The handler's core library is the engine's.
    explicit Zelp(std::shared_ptr<IZelpHandler> handler, uint32_t attemptCount = 0);
    ~Zelp() override;

    void abort() override;
    ZVErr execute(ZelpRequest& request, ZelpResponse& response, int retryDelay) override;
    // Measured on the monotonic clock with its rate multiplier, so a sped-up
    // clock shortens the wait. An abort ends it whenever it came: during the
    // wait, or earlier and not yet taken by an exchange.
    bool wait(uint64_t seconds) override;
    IZelpLib* getLibrary() const override { return m_lib; }

    // Aborts the running transaction and every later one: for owners that
    // stop while a transaction may still run on another thread.
    void close();

    std::shared_ptr<IZelpHandler> getHandler() const { return m_handler; }
    // Counts attempts over the engine's life; owners that send repeatedly
    // set it back to 0 before each transaction.
    uint32_t getAttemptCount() const { return m_attemptCount; }
    void setAttemptCount(uint32_t count) { m_attemptCount = count; }
    void setRandomSource(RandomSource source) { m_random = std::move(source); }

    // The user-agent header is formatted from the first device system an
    // exchange finds and kept for the process; this forgets it, so that the
    // next exchange formats it again (a process that runs one device after
    // another: tests).
    static void forgetUserAgent();
    // The debug option under which requests that allow it go over plain
    // HTTP; release builds ignore it.
    static void setPlainHttpOption(bool on);
    // Whether the plain-HTTP hook of requests acts: in debug builds with the
    // option on, unless the "streaming" group's "disableUnsecureZelpUrl"
    // switches it off ("true" or "t" in any case, or "1").
    static bool isPlainHttpAllowed(config::SystemData& data);
    // Reads a plain-text answer: server time, action id, error code and,
    // optionally, reason code (0 when missing), as decimal numbers separated
    // by white space. False when one of the first three is not there.
    static bool parsePlainTextAnswer(const std::string& text, int64_t& serverTime, uint32_t& actionId,
                                     uint32_t& code, uint32_t& reasonCode);
    // The retry delay in seconds for an attempt: the given delay, or with a
    // negative one (r mod (2^e - 1)) + 1, e = min(retryLimit, attemptCount),
    // 1 for e of 0 or 32 and more; never above kMaxBackoffSeconds.
    static uint64_t backoffSeconds(int retryDelay, uint32_t retryLimit, uint32_t attemptCount,
                                   uint32_t random);

private:
    void runTransaction(ZelpRequest& request, ZelpResponse& response, int retryDelay);
    // The signed HTTP request; empty with the reason when it cannot be sent.
    std::shared_ptr<net::IHttpStream::Request> buildHttpRequest(ZelpRequest& request, ZVErr& why);
    // One exchange; answer receives the verified XML answer or stays empty.
    // posted tells whether anything went out.
    ZVErr sendHttpRequest(std::string& answer, ZelpRequest& request, bool& posted);
    void checkRedirect(ZelpRequest& request, const std::string& url, std::string& answer, ZVErr& result);
    void checkAnswer(ZelpRequest& request, std::string& answer, ZVErr& result);
    bool checkClientTime(ZelpResponse& response, uint32_t clientTime);
    bool performServerAction(ZelpRequest& request, const ZelpServerErrorEntity& serverError,
                             uint32_t retryLimit, int retryDelay);
    void afterFailedTransaction(ZelpRequest& request, const ZVErr& error);
    void outcome(ZelpResponse& response);
    // Takes (clears) the abort flag; also true once closed.
    bool takeAbort();
    ZVErr requestRecord(ZVErr error, const ZelpRequest& request) const;
    // The instrumentation interval of a request, and one value merged into it.
    static std::string eventName(const ZelpRequest& request);
    static void postValue(const ZelpRequest& request, const std::string& key, int64_t value);

    IZelpLib* const m_lib;
    bool m_abortFlag = false;
    bool m_closed = false;
    base::Mutex m_abortMutex{MutexRank_ZelpAbort, "ZelpAbort"};
    base::Mutex m_waitMutex{MutexRank_ZelpWait, "ZelpWait"};
    base::ConditionVariable m_waitCondition;
    uint64_t m_wakeups = 0;  // under the wait mutex
    int m_depth = 0;
    const std::shared_ptr<IZelpHandler> m_handler;
    std::atomic<uint32_t> m_attemptCount;
    const std::shared_ptr<net::IHttpStream> m_stream;
    std::string m_transactionName;
    RandomSource m_random;
};

}  // namespace zelp
}  // namespace quorvex

#endif
