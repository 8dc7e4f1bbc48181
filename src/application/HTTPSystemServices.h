#ifndef QUORVEX_APPLICATION_HTTPSYSTEMSERVICES_H
#define QUORVEX_APPLICATION_HTTPSYSTEMSERVICES_H

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "EventStreamSplitter.h"
#include "Log.h"
#include "LogSink.h"
#include "RateLimitedCount.h"
#include "SystemServices.h"

typedef void CURL;

namespace quorvex {
namespace application {
namespace http {

// The system services of a process without a hub of its own: requests are
// signed form posts to the hub's "/ipc" ("zeqd-host", "zeqd-port",
// "zeqd-secret"), the hub's "zoka.system" messages come from its signed
// event stream on a thread of this object, and this process's log records
// are forwarded to the hub's "zoka.log" by a sender thread from a bounded
// queue, so that no logger waits for the hub. The stream's end, or a
// silence past streamSilenceLimitMs (the hub sends keep-alives), is reported
// once as system event 5; there is no reconnection.
class HTTPSystemServices : public SystemServices, public std::enable_shared_from_this<HTTPSystemServices> {
public:
    // The longest wait for the hub's port.
    static constexpr uint64_t kProbeMs = 20000;
    static constexpr long kRequestTimeoutSeconds = 5;
    // Records waiting for the sender; later ones are dropped and counted.
    static constexpr size_t kLogQueueLimit = 1000;
    // Bytes of the stream that may wait for the end of their frame.
    static constexpr size_t kMaxFrameBytes = 4 << 20;
    // The hub writes a keep-alive comment every few seconds: a stream
    // without a byte for this long has lost its hub (a stopped process, a
    // dropped link) and is ended as lost.
    static std::atomic<uint64_t> streamSilenceLimitMs;

    HTTPSystemServices();
    // Stops the stream and the sender; the forwarder leaves the log.
    ~HTTPSystemServices() override;

    // A signed form post; true when the hub took it (status 200).
    bool sendRequest(const std::string& message) override;
    // Waits up to kProbeMs (monotonic) for the hub's port (system event 13
    // per probe), then starts the stream; false when the host does not
    // resolve, the port stayed closed or the application quit meanwhile.
    bool openEventConnection() override;
    // Ends the stream and waits for its thread (unless called on it). The
    // stream holds the services until it has ended.
    void closeEventConnection() override;

    // Registers the log forwarder and starts its sender; the object must be
    // held by a shared pointer.
    void startLogForwarding();
    // One record: queued for the hub while connected, else a line on the
    // standard error stream.
    void log(const base::Log::Message& message);
    // The "zoka.log" parameters of a record, every value percent-encoded.
    static std::string logParameters(const base::Log::Message& message);
    // Records dropped because the queue was full; the sender logs them as
    // counts (at most a line per 10 s, and what is left when it stops).
    size_t droppedRecords() const { return m_dropped.load(); }

    const std::string& baseUrl() const { return m_baseUrl; }

private:
    bool hubInProcess() const;
    // Stops the sender and the stream, waiting for its thread unless on it.
    void endStream();
    void streamLoop(std::shared_ptr<HTTPSystemServices> self);
    // Cuts the stream into frames and delivers them; false stops it.
    bool takeStreamBytes(const char* data, size_t length);
    void sendLoop();
    void stopLogForwarding();
    // On the sender (or after it): logs the records dropped since the last
    // report, when a line is due (at once, then at most one per 10 s); all
    // that is left when final. Never from log itself, which the log calls.
    void reportDropped(bool final);

    const std::string m_baseUrl;
    std::mutex m_handleMutex;
    CURL* m_idleHandle = nullptr;

    std::atomic<bool> m_running{false};
    // Set once the services are ending: a post under way gives up.
    std::atomic<bool> m_closing{false};
    std::mutex m_streamMutex;
    std::thread m_stream;
    // Both only on the stream's thread.
    CURL* m_handleForStatus = nullptr;
    // Monotonic: when the stream's last byte came; read by its progress
    // callback on the same thread.
    uint64_t m_lastByteMs = 0;
    EventStreamSplitter m_frames{kMaxFrameBytes};

    std::shared_ptr<base::LogSinkForwarder<HTTPSystemServices>> m_forwarder;
    std::mutex m_queueMutex;
    std::condition_variable m_queueChanged;
    std::deque<std::string> m_queue;
    bool m_senderStop = false;
    std::thread m_sender;
    std::atomic<size_t> m_dropped{0};
    size_t m_reportedDropped = 0;
    base::RateLimitedCount m_droppedLog{10000};
};

}  // namespace http
}  // namespace application
}  // namespace quorvex

#endif
