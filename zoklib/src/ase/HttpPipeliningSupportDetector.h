#ifndef QUORVEX_ASE_HTTPPIPELININGSUPPORTDETECTOR_H
#define QUORVEX_ASE_HTTPPIPELININGSUPPORTDETECTOR_H

#include <cstdint>
#include <list>
#include <map>
#include <memory>

#include "AseUrl.h"
#include "IAseConfigParameter.h"
#include "IAsyncHttpClient.h"
#include "MicroTime.h"
#include "Mutex.h"

namespace quorvex {
namespace ase {

// Finds out whether media servers answer pipelined HTTP/1.1 requests
// correctly: per test URL, a connection of its own carries two pipelined
// GETs for "bytes=0-0", and the two answers decide. run, addTest and reset
// belong to one thread; abort may come from any other.
class HttpPipeliningSupportDetector {
public:
    enum Result { DOES_NOT_WORK = 0, UNDECIDED = 1, WORKS = 2 };

    struct TestRecord {
        uint32_t testId = 0;
        net::AseUrl url;
        net::MicroTime timeout;
        int32_t result = 0;
        int32_t code = 0;
    };
    typedef std::list<std::shared_ptr<TestRecord>> TestList;

    explicit HttpPipeliningSupportDetector(const std::shared_ptr<IAseConfigParameter>& config);
    virtual ~HttpPipeliningSupportDetector();

    // 0, or -5 once the probes have started.
    int addTest(const net::AseUrl& url, const net::MicroTime& timeout, std::shared_ptr<TestRecord>& out);
    // Returns as soon as a test has completed, with the completed ones: -10
    // when tests remain, 0 when none do; -14 when aborted; the client's
    // error when it cannot be made.
    int run(TestList& completed);
    // From any thread: makes the running or next run return -14; -4 when
    // already aborted, else 0 or the wake-up's error.
    int abort();
    // From any thread: every test still running at this point of the
    // monotonic clock completes undecided (-13), whatever its own time-out
    // and also while it connects. INFINITE (the start) for none.
    void setDeadline(const net::MicroTime& deadline);
    // Back to idle: tests and client dropped, abort and deadline cleared.
    void reset();

private:
    // The most body bytes read of one answer. The probe asks for one byte;
    // what servers send instead are error pages and redirect bodies of a
    // few KiB, or a small resource whole from a server that ignores Range.
    // A longer answer (a media file whole, a body without end) says the
    // server does not keep to the range, and is not read on: a server that
    // streams gigabytes at the probe would otherwise hold the start for the
    // probe's whole time-out.
    static constexpr int64_t kMaxBodyBytes = 64 * 1024;
    static constexpr int kBodyTooLong = 2;

    struct InternalTestRecord {
        int32_t phase = 0;
        std::shared_ptr<TestRecord> test;
        net::MicroTime deadline = net::MicroTime::INFINITE;
        std::shared_ptr<net::IAsyncHttpConnection> connection;
        std::shared_ptr<net::IAsyncHttpRequest> requests[2];
        int32_t firstStatus = 0;
        // Body bytes of the current answer read so far.
        int64_t bodyBytes = 0;
        uint8_t buffer[1024];
    };

    // 0 started, else the client's error.
    int startTests(TestList& completed);
    void handleEvent(InternalTestRecord& record, const net::MicroTime& now, TestList& completed);
    // One step of the current response: true when the phase moved on, so
    // the next response may be handled at once.
    bool handleResponse(InternalTestRecord& record, TestList& completed);
    // 1 body complete, 0 more to come, negative on error, kBodyTooLong once
    // the answer passes kMaxBodyBytes.
    int drainBody(InternalTestRecord& record, net::IAsyncHttpRequest& request);
    void complete(InternalTestRecord& record, int32_t result, int32_t code, TestList& completed);
    void removeCompleted();

    std::shared_ptr<IAseConfigParameter> m_config;
    std::shared_ptr<net::IAsyncHttpClient> m_client;
    std::map<uint32_t, std::unique_ptr<InternalTestRecord>> m_tests;
    uint32_t m_nextTestId = 0;
    base::Mutex m_mutex;
    bool m_aborted = false;
    bool m_started = false;
    net::MicroTime m_deadline = net::MicroTime::INFINITE;
};

}  // namespace ase
}  // namespace quorvex

#endif
