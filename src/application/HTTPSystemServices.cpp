#include "HTTPSystemServices.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <sstream>

#include "Application.h"
#include "HTTPConfiguration.h"
#include "HTTPZEQ.h"
#include "PercentEncoding.h"
#include "Response.h"
#include "Thread.h"
#include "Time.h"
#include "TraceArea.h"

namespace quorvex {
namespace application {
namespace http {

namespace {

size_t discard(char*, size_t size, size_t count, void*) {
    return size * count;
}

std::string encode(const std::string& text) {
    // A text ends at its first zero byte, as a C string would.
    const size_t end = text.find('\0');
    return velmar::urlEncode(text.c_str(), static_cast<int>(end == std::string::npos ? text.size() : end));
}

// A TCP connection to the address is accepted within a second.
bool accepts(const sockaddr_in& address) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    bool accepted = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (!accepted && errno == EINPROGRESS) {
        pollfd watched{fd, POLLOUT, 0};
        int error = 0;
        socklen_t length = sizeof error;
        accepted = poll(&watched, 1, 1000) == 1 &&
                   getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
    close(fd);
    return accepted;
}

}  // namespace

std::atomic<uint64_t> HTTPSystemServices::streamSilenceLimitMs{15000};

HTTPSystemServices::HTTPSystemServices()
    : m_baseUrl("http://" + HTTPConfiguration::host + ":" + std::to_string(HTTPConfiguration::port)) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

HTTPSystemServices::~HTTPSystemServices() {
    // The last holder may be the stream's own thread after it reported the
    // loss, when the application may already be gone: the destructor asks
    // it nothing, and a connection to a hub in this process is ended by
    // the base.
    endStream();
    if (m_idleHandle) curl_easy_cleanup(m_idleHandle);
}

bool HTTPSystemServices::hubInProcess() const {
    auto* application = dynamic_cast<Application*>(ZokApplication::instance());
    return application && application->hasZeq();
}

bool HTTPSystemServices::sendRequest(const std::string& message) {
    if (hubInProcess()) return SystemServices::sendRequest(message);
    CURL* handle = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_handleMutex);
        std::swap(handle, m_idleHandle);
    }
    if (!handle) {
        handle = curl_easy_init();
        if (!handle) return false;
        curl_easy_setopt(handle, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_NONE));
        curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &discard);
        curl_easy_setopt(handle, CURLOPT_TIMEOUT, kRequestTimeoutSeconds);
        // The hub is reached directly, whatever the environment names.
        curl_easy_setopt(handle, CURLOPT_PROXY, "");
        // Services that end do not wait out a post to a hub that has stopped.
        curl_easy_setopt(
            handle, CURLOPT_XFERINFOFUNCTION,
            +[](void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
                return static_cast<HTTPSystemServices*>(self)->m_closing.load() ? 1 : 0;
            });
        curl_easy_setopt(handle, CURLOPT_XFERINFODATA, this);
        curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    }
    const std::string url = m_baseUrl + HTTPZEQ::signUrl("/ipc", HTTPConfiguration::secret);
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_COPYPOSTFIELDS, message.c_str());
    const CURLcode result = curl_easy_perform(handle);
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    {
        std::lock_guard<std::mutex> lock(m_handleMutex);
        if (!m_idleHandle) std::swap(handle, m_idleHandle);
    }
    if (handle) curl_easy_cleanup(handle);
    // A refused signature or an oversized body is answered, but not taken.
    return result == CURLE_OK && status == 200;
}

bool HTTPSystemServices::openEventConnection() {
    if (hubInProcess()) return SystemServices::openEventConnection();
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(HTTPConfiguration::host.c_str(), nullptr, &hints, &found) != 0 || !found) return false;
    sockaddr_in address = *reinterpret_cast<sockaddr_in*>(found->ai_addr);
    freeaddrinfo(found);
    address.sin_port = htons(static_cast<uint16_t>(HTTPConfiguration::port & 0xffff));
    Application* app = dynamic_cast<Application*>(ZokApplication::instance());
    if (!waitForHub(kProbeMs, 666, app, [&address] { return accepts(address); })) return false;
    // The stream holds the services while it runs: what it reports may make
    // the application drop them, on this very thread.
    std::shared_ptr<HTTPSystemServices> self = weak_from_this().lock();
    if (!self) return false;
    std::lock_guard<std::mutex> lock(m_streamMutex);
    if (m_stream.joinable()) return true;
    m_closing = false;
    m_running = true;
    m_stream = std::thread(&HTTPSystemServices::streamLoop, this, std::move(self));
    return true;
}

void HTTPSystemServices::closeEventConnection() {
    if (hubInProcess()) {
        SystemServices::closeEventConnection();
        return;
    }
    endStream();
}

void HTTPSystemServices::endStream() {
    m_closing = true;
    stopLogForwarding();
    std::thread stream;
    {
        std::lock_guard<std::mutex> lock(m_streamMutex);
        m_running = false;
        stream.swap(m_stream);
    }
    if (!stream.joinable()) return;
    // The stream's own end reaches here through system event 5: it must not
    // wait for itself, and it touches nothing of this object afterwards.
    if (stream.get_id() == std::this_thread::get_id())
        stream.detach();
    else
        stream.join();
}

void HTTPSystemServices::streamLoop(std::shared_ptr<HTTPSystemServices> self) {
    CURL* handle = curl_easy_init();
    if (handle) {
        const std::string url =
            m_baseUrl + HTTPZEQ::signUrl("/eventsource?objectFilter=zoka.system", HTTPConfiguration::secret);
        curl_easy_setopt(handle, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_NONE));
        curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(handle, CURLOPT_PROXY, "");
        curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
        curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, kRequestTimeoutSeconds);
        // No overall limit: a stream may be quiet for as long as its hub
        // sends keep-alives. The progress callback ends it once it is no
        // longer wanted, or once nothing has come for the silence limit.
        curl_easy_setopt(
            handle, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* self) -> size_t {
                auto* services = static_cast<HTTPSystemServices*>(self);
                return services->takeStreamBytes(data, size * count) ? size * count : 0;
            });
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(
            handle, CURLOPT_XFERINFOFUNCTION,
            +[](void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) -> int {
                auto* services = static_cast<HTTPSystemServices*>(self);
                if (!services->m_running.load()) return 1;
                if (base::Time::monoMS() - services->m_lastByteMs <= streamSilenceLimitMs.load()) return 0;
                base::Log::error(TRACE_ZEQ, "No word from the hub for %llu ms: its stream is lost",
                                 static_cast<unsigned long long>(streamSilenceLimitMs.load()));
                return 1;
            });
        curl_easy_setopt(handle, CURLOPT_XFERINFODATA, this);
        curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
        m_handleForStatus = handle;
        m_lastByteMs = base::Time::monoMS();
        curl_easy_perform(handle);
        m_handleForStatus = nullptr;
        curl_easy_cleanup(handle);
    }
    m_frames.clear();
    // The end of the stream is reported once. The services may be dropped
    // by then, and go with self on this thread, which touches nothing after.
    if (clearConnected()) notify(Application::Disconnect, std::string());
    self.reset();
}

bool HTTPSystemServices::takeStreamBytes(const char* data, size_t length) {
    if (!m_running) return false;
    m_lastByteMs = base::Time::monoMS();
    long status = 0;
    curl_easy_getinfo(m_handleForStatus, CURLINFO_RESPONSE_CODE, &status);
    // An error page is no stream.
    if (status != 200) return false;
    return m_frames.take(data, length, [this](std::string text) {
        std::istringstream in(text);
        base::Variant message = base::Variant::fromJSON(in);
        if (message.type() != base::Variant::Type::StringMap)
            message = base::Variant(base::Variant::StringMap());
        if (!Application::lock()) return false;
        handleResponse(zeq::Response::fromVariant(message));
        Application::unlock();
        return true;
    });
}

void HTTPSystemServices::startLogForwarding() {
    std::lock_guard<std::mutex> lock(m_queueMutex);
    if (m_forwarder) return;
    m_forwarder = std::make_shared<base::LogSinkForwarder<HTTPSystemServices>>(weak_from_this(),
                                                                               &HTTPSystemServices::log);
    m_senderStop = false;
    m_sender = std::thread(&HTTPSystemServices::sendLoop, this);
    base::Log::addSink(m_forwarder, true);
}

void HTTPSystemServices::stopLogForwarding() {
    std::shared_ptr<base::LogSinkForwarder<HTTPSystemServices>> forwarder;
    std::thread sender;
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        forwarder.swap(m_forwarder);
        m_senderStop = true;
        sender.swap(m_sender);
        m_queueChanged.notify_all();
    }
    if (forwarder) base::Log::removeSink(forwarder);
    if (!sender.joinable()) return;
    if (sender.get_id() == std::this_thread::get_id()) {
        sender.detach();
        return;
    }
    sender.join();
    reportDropped(true);
}

void HTTPSystemServices::reportDropped(bool final) {
    const size_t dropped = m_dropped.load();
    const uint64_t fresh = dropped - m_reportedDropped;
    m_reportedDropped = dropped;
    uint64_t count = 0;
    const bool due = fresh ? m_droppedLog.add(fresh, count) : m_droppedLog.due(count);
    if (!due && final) m_droppedLog.flush(count);
    if (count)
        base::Log::warn(TRACE_ZEQ, "Log records not forwarded to the hub, its queue full: %llu",
                        static_cast<unsigned long long>(count));
}

void HTTPSystemServices::log(const base::Log::Message& message) {
    if (hubInProcess()) return;
    if (connected()) {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        if (m_senderStop || m_queue.size() >= kLogQueueLimit) {
            ++m_dropped;
            return;
        }
        m_queue.push_back(logParameters(message));
        m_queueChanged.notify_one();
        return;
    }
    const std::time_t seconds = static_cast<std::time_t>(base::Time::now().ms() / 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    char prefix[128];
    std::snprintf(prefix, sizeof prefix, "%d-%02d-%02d %02d:%02d:%02d %p ", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  reinterpret_cast<void*>(base::Thread::CurrentThreadId()));
    const std::string area = message.area ? message.area->name : std::string("UNKNOWN");
    std::fprintf(stderr, "%s%s: %s\n", prefix, area.c_str(),
                 (message.type.empty() ? message.text : message.type).c_str());
}

std::string HTTPSystemServices::logParameters(const base::Log::Message& message) {
    std::string parameters = "logLevel=" + std::to_string(message.level) + "&traceArea=" +
                             encode(message.area ? message.area->name : std::string("UNKNOWN")) +
                             "&msg=" + encode(message.text);
    if (!message.type.empty()) parameters += "&type=" + encode(message.type);
    if (!message.tags.empty()) {
        base::Variant tags{base::Variant::StringMap()};
        for (const auto& tag : message.tags) tags[tag.first] = tag.second;
        parameters += "&tags=" + encode(tags.toString());
    }
    return parameters;
}

void HTTPSystemServices::sendLoop() {
    std::unique_lock<std::mutex> lock(m_queueMutex);
    while (true) {
        m_queueChanged.wait(lock, [this] { return m_senderStop || !m_queue.empty(); });
        if (m_senderStop) return;
        const std::string parameters = std::move(m_queue.front());
        m_queue.pop_front();
        lock.unlock();
        // A record whose post fails is lost: printing it instead would tell
        // nobody more.
        invoke("zoka.log", "log", parameters);
        reportDropped(false);
        lock.lock();
    }
}

}  // namespace http
}  // namespace application
}  // namespace quorvex
