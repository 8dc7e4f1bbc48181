#include "Zelp.h"

#include <strings.h>

#include <algorithm>
#include <charconv>
#include <mutex>
#include <random>
#include <vector>

#include "AnswerArchive.h"
#include "ArchiveFactory.h"
#include "AseUrl.h"
#include "AuthRenewRequest.h"
#include "BuildKind.h"
#include "Credentials.h"
#include "HttpError.h"
#include "HttpStream2.h"
#include "IManifestCache.h"
#include "IRegister.h"
#include "ISystem.h"
#include "IZelpHandler.h"
#include "IZelpLib.h"
#include "Instrumentation.h"
#include "Log.h"
#include "OxtaContext.h"
#include "ReadWriteLock.h"
#include "ScaledWait.h"
#include "StringFormatter.h"
#include "SystemData.h"
#include "TicketEntity.h"
#include "TraceArea.h"
#include "ZLib.h"
#include "ZelpError.h"
#include "ZelpParameters.h"
#include "ZelpRequest.h"
#include "ZelpResponse.h"
#include "ZelpTracker.h"

namespace quorvex {
namespace zelp {

namespace {

using Instrumentation = zoklog::Instrumentation;

const char kXmlDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
const char kSdkVersion[] = "2013.2.64";
std::atomic<bool> s_plainHttpOption{false};

bool startsWith(const std::string& text, const char* prefix) {
    return text.compare(0, strlen(prefix), prefix) == 0;
}

bool isHttps(const std::string& url) {
    return startsWith(url, "https://");
}

// The account lock of the system data, held for reading from construction
// until released.
class ReadHold {
public:
    explicit ReadHold(const std::shared_ptr<config::SystemData>& data) : m_data(data) { hold(); }
    ~ReadHold() { release(); }
    void hold() {
        if (m_data && !m_held) m_data->getAuthLock().lock(base::ReadWriteLock::Read);
        m_held = m_data != nullptr;
    }
    void release() {
        if (m_held) m_data->getAuthLock().unlock();
        m_held = false;
    }

private:
    const std::shared_ptr<config::SystemData> m_data;
    bool m_held = false;
};

// The user-agent header of the process, empty until a device system is there.
struct UserAgentCache {
    std::mutex mutex;
    std::string agent;
};

UserAgentCache& userAgentCache() {
    static UserAgentCache cache;
    return cache;
}

// "UserAgent: Quorvex/<sdk> ZELP/<version> (DEVTYPE=<type>; CERTVER=<n>)",
// formatted from the first device system that is there, then kept.
std::string userAgent(IZelpLib* lib) {
    UserAgentCache& cache = userAgentCache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    std::string& agent = cache.agent;
    if (agent.empty()) {
        const std::shared_ptr<device::ISystem> system = lib ? lib->getSystem() : nullptr;
        if (!system)
            return base::StringFormatter::format("UserAgent: Quorvex/%s ZELP/%s (DEVTYPE=; CERTVER=0)",
                                                 kSdkVersion, zelpProtocolVersion().c_str());
        agent =
            base::StringFormatter::format("UserAgent: Quorvex/%s ZELP/%s (DEVTYPE=%s; CERTVER=%d)",
                                          kSdkVersion, zelpProtocolVersion().c_str(),
                                          system->getDeviceType().c_str(), system->getCertificationVersion());
    }
    return agent;
}

// The answer is XML when the first "Content-Type" names text/xml.
bool isXmlResponse(net::IHttpStream& stream) {
    const std::vector<std::string> types = stream.getResponseHeader("Content-Type");
    return !types.empty() && types.front().find("text/xml") != std::string::npos;
}

template <typename Number>
bool readNumber(const char*& cursor, const char* end, Number& value) {
    while (cursor < end && (*cursor == ' ' || (*cursor >= '\t' && *cursor <= '\r'))) ++cursor;
    const auto result = std::from_chars(cursor, end, value);
    if (result.ec != std::errc() || cursor == end) return false;
    cursor = result.ptr;
    return cursor == end || *cursor == ' ' || (*cursor >= '\t' && *cursor <= '\r');
}

uint32_t defaultRandom() {
    thread_local std::minstd_rand generator(std::random_device{}());
    return static_cast<uint32_t>(generator());
}

}  // namespace

Zelp::Zelp(std::shared_ptr<IZelpHandler> handler, uint32_t attemptCount)
    : m_lib(handler ? handler->getLibrary() : nullptr),
      m_handler(std::move(handler)),
      m_attemptCount(attemptCount),
      m_stream(net::HttpStream2::create()),
      m_random(defaultRandom) {}

Zelp::~Zelp() = default;

void Zelp::forgetUserAgent() {
    UserAgentCache& cache = userAgentCache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    cache.agent.clear();
}

void Zelp::setPlainHttpOption(bool on) {
    s_plainHttpOption = on;
}

bool Zelp::isPlainHttpAllowed(config::SystemData& data) {
    if (base::kReleaseBuild || !s_plainHttpOption) return false;
    const config::SystemData::Group streaming = data.getSystemFileGroup("streaming");
    const auto found = streaming.find("disableUnsecureZelpUrl");
    if (found == streaming.end()) return true;
    const std::string& value = found->second;
    const bool disabled =
        strcasecmp(value.c_str(), "true") == 0 || strcasecmp(value.c_str(), "t") == 0 || value == "1";
    return !disabled;
}

bool Zelp::parsePlainTextAnswer(const std::string& text, int64_t& serverTime, uint32_t& actionId,
                                uint32_t& code, uint32_t& reasonCode) {
    const char* cursor = text.data();
    const char* const end = cursor + text.size();
    uint64_t time = 0;
    if (!readNumber(cursor, end, time) || !readNumber(cursor, end, actionId) ||
        !readNumber(cursor, end, code))
        return false;
    // A time past the signed range would reach the clock as a negative one.
    if (time > static_cast<uint64_t>(INT64_MAX)) return false;
    serverTime = static_cast<int64_t>(time);
    if (!readNumber(cursor, end, reasonCode)) reasonCode = 0;
    return true;
}

uint64_t Zelp::backoffSeconds(int retryDelay, uint32_t retryLimit, uint32_t attemptCount, uint32_t random) {
    if (retryDelay >= 0) return std::min<uint64_t>(static_cast<uint64_t>(retryDelay), kMaxBackoffSeconds);
    const uint32_t exponent = std::min(retryLimit, attemptCount);
    if (exponent == 0 || exponent >= 32) return 1;
    const uint64_t range = (uint64_t(1) << exponent) - 1;
    // As rand() would give it: 31 bits.
    const uint64_t delay = (random & 0x7FFFFFFFu) % range + 1;
    return std::min(delay, kMaxBackoffSeconds);
}

bool Zelp::takeAbort() {
    base::ScopedMutex lock(m_abortMutex);
    const bool aborted = m_abortFlag || m_closed;
    m_abortFlag = false;
    return aborted;
}

void Zelp::abort() {
    {
        base::ScopedMutex lock(m_abortMutex);
        m_abortFlag = true;
    }
    m_stream->abort();
    base::ScopedMutex lock(m_waitMutex);
    ++m_wakeups;
    m_waitCondition.broadcast();
}

void Zelp::close() {
    {
        base::ScopedMutex lock(m_abortMutex);
        m_closed = true;
    }
    abort();
}

bool Zelp::wait(uint64_t seconds) {
    uint64_t wakeups;
    {
        base::ScopedMutex lock(m_waitMutex);
        wakeups = m_wakeups;
    }
    // An abort sets its flag before it wakes: one that came before the
    // count was read is still pending, one that comes after moves the count.
    {
        base::ScopedMutex lock(m_abortMutex);
        if (m_abortFlag || m_closed) return false;
    }
    base::ScopedMutex lock(m_waitMutex);
    return waitScaled(m_waitCondition, m_waitMutex, seconds * 1000, [&] { return m_wakeups != wakeups; });
}

std::string Zelp::eventName(const ZelpRequest& request) {
    return base::StringFormatter::format("zelp.request/%p", static_cast<const void*>(&request));
}

void Zelp::postValue(const ZelpRequest& request, const std::string& key, int64_t value) {
    base::Variant data;
    data[key] = value;
    Instrumentation::intervalTag(eventName(request), data);
}

ZVErr Zelp::requestRecord(ZVErr error, const ZelpRequest& request) const {
    return error.pushError(
        new ZelpError(m_transactionName, request.getBaseUrl(), request.getClientRequestId()));
}

ZVErr Zelp::execute(ZelpRequest& request, ZelpResponse& response, int retryDelay) {
    {
        base::ScopedMutex lock(m_abortMutex);
        m_abortFlag = false;
    }
    const std::string name = eventName(request);
    base::Variant start;
    start["name"] = request.getTransactionName();
    Instrumentation::intervalStart(name, start);
    struct IntervalEnd {
        const std::string& name;
        ~IntervalEnd() { Instrumentation::intervalEnd(name); }
    } end{name};

    runTransaction(request, response, retryDelay);
    const ZVErr result = response.getTransactionResult();
    base::Variant data;
    data["result"] = result.toVariant();
    Instrumentation::intervalTag(name, data);
    return result.ok() ? response.complete() : result;
}

namespace {

void sendNetworkErrorRecord(const std::string& text) {
    base::Log::Message record(TRACE_ZELP, 50, "networkerror");
    record.text = text;
    // Kept for upload until the service has it.
    record.marked = true;
    record.send();
}

}  // namespace

void Zelp::runTransaction(ZelpRequest& request, ZelpResponse& response, int retryDelay) {
    const std::shared_ptr<ZelpTracker> tracker = m_lib ? m_lib->getTracker() : nullptr;
    const bool listed = !tracker || tracker->add(this);
    struct Unlist {
        ZelpTracker* tracker;
        IZelp* engine;
        ~Unlist() {
            if (tracker) tracker->remove(engine);
        }
    } unlist{listed ? tracker.get() : nullptr, this};
    const bool outermost = m_depth++ == 0;
    struct Depth {
        int& depth;
        ~Depth() { --depth; }
    } depth{m_depth};

    const std::shared_ptr<config::SystemData> data = m_lib ? m_lib->getSystemData() : nullptr;
    if (outermost) {
        m_transactionName = request.getTransactionName();
        ReadHold hold(data);
        if (m_handler) m_handler->startTransaction(*this, m_transactionName);
    }

    ZVErr error;
    if (!listed) {
        // A reset is under way: nothing may start.
        error = ZVErr(ZVErr_Aborted);
        response.setTransportError(error);
    }
    for (uint32_t attempts = 1; listed; ++attempts) {
        ReadHold hold(data);
        if (request.requiresRegistration() && !(data && data->hasCTicket(request.getAccount()))) {
            error = ZVErr(ZVErr_ZELP_RegistrationRequired);
            response.setTransportError(error);
            break;
        }
        request.prepare(response);
        std::string url = data ? data->getZelpUrl() : std::string();
        if (request.allowsPlainHttp() && data && isPlainHttpAllowed(*data)) {
            // Only the scheme: an "https" elsewhere in the URL is part of a
            // name or a path.
            if (isHttps(url)) url.replace(0, 5, "http");
        }
        request.setBaseUrl(url);
        response.setTransactionInfo(m_transactionName, url);
        response.beginAttempt();

        std::string answer;
        bool posted = false;
        error = sendHttpRequest(answer, request, posted);
        response.setTransportError(error);
        const std::shared_ptr<net::HttpError> httpError =
            std::dynamic_pointer_cast<net::HttpError>(error.find(ZVErr_HTTPErrorCode));
        if (httpError && httpError->statusCode() == 500) {
            base::Log::warn(TRACE_ZELP, "got HTTP 500 from ZELP, treating as actionid 2");
        } else if (error.contains(ZVErr_NetworkError)) {
            if (m_handler) m_handler->reportNetworkingError(error);
            sendNetworkErrorRecord(base::StringFormatter::format(
                "Critical Network request failed connecting to ZELP ZVErr_NetworkError. Request name=%s",
                m_transactionName.c_str()));
            break;
        } else if (answer.empty()) {
            // Nothing came back: an abort, a request that could not be sent
            // (already logged), or an answer that was refused. A status the
            // server answered with is named as such: an answer without data
            // is another fault than a refusal (401) or a missing path (404).
            if (!posted || error.contains(ZVErr_Aborted)) break;
            const char* name = m_transactionName.c_str();
            std::string text;
            if (error.contains(ZVErr_ZELP_ParseablePlainTextResponse))
                text = base::StringFormatter::format(
                    "Got parseable plain text response from ZELP. Request name=%s", name);
            else if (error.contains(ZVErr_ZELP_PlainTextResponse))
                text =
                    base::StringFormatter::format("Got plain text response from ZELP. Request name=%s", name);
            else if (error.contains(ZVErr_Crypto_ValidationFailure))
                text = base::StringFormatter::format("Could not validate response from ZELP. Request name=%s",
                                                     name);
            else if (httpError)
                text = base::StringFormatter::format(
                    "Critical Network request failed. ZELP answered HTTP status %d. Request name=%s",
                    static_cast<int>(httpError->statusCode()), name);
            else
                text = base::StringFormatter::format(
                    "Critical Network request failed. ZELP response has no data. Request name=%s", name);
            sendNetworkErrorRecord(text);
            break;
        } else {
            postValue(request, "respbytes", static_cast<int64_t>(answer.size()));
            if (!AnswerArchive::open(zelpNamespacePrefix(), answer)->readRecord(response)) {
                base::Log::info(TRACE_ZELP, "Failed to parse response (%zu bytes)", answer.size());
                break;
            }
            if (checkClientTime(response, request.getClientTime())) response.setValid();
            if (response.resultSucceeded()) break;
        }

        // The attempt failed: the retry decision.
        Instrumentation::intervalCount(eventName(request), "retries");
        hold.release();
        const int32_t control = data ? data->getRetryControl() : 0;
        const uint32_t retryLimit =
            std::min<uint32_t>(control > 0 ? static_cast<uint32_t>(control) : 0, kMaxAttempts);
        if (attempts >= kMaxAttempts) {
            base::Log::warn(TRACE_ZELP, "%s: no further attempt after %u", m_transactionName.c_str(),
                            attempts);
            break;
        }
        const std::shared_ptr<ZelpServerErrorEntity> serverError = response.getServerError();
        if (serverError) {
            const uint8_t actionId = serverError->actionId.getValue();
            postValue(request, "actionid", actionId);
            bool allowed = false;
            {
                ReadHold again(data);
                allowed =
                    m_handler && m_handler->handleActionId(
                                     *this, actionId, static_cast<int32_t>(serverError->code.getValue()),
                                     static_cast<int32_t>(serverError->reasonCode.getValue()),
                                     serverError->userText.text.getValue(),
                                     serverError->userText.bcp47.getValue(), retryLimit, m_attemptCount);
            }
            if (allowed && performServerAction(request, *serverError, retryLimit, retryDelay)) continue;
            break;
        }
        const uint32_t count = ++m_attemptCount;
        if (retryLimit < count) break;
        const uint64_t delay = backoffSeconds(retryDelay, retryLimit, count, m_random());
        if (delay > 0 && !wait(delay)) break;
    }

    if (!error.ok()) afterFailedTransaction(request, error);
    if (outermost) {
        m_transactionName.clear();
        {
            base::ScopedMutex lock(m_abortMutex);
            if (m_abortFlag || m_closed) {
                m_abortFlag = false;
                response.setTransportError(ZVErr(ZVErr_Aborted));
            }
        }
        outcome(response);
    }
}

void Zelp::outcome(ZelpResponse& response) {
    int32_t actionId = 1, code = 0, reasonCode = 0;
    std::string message, language;
    const std::shared_ptr<ZelpServerErrorEntity> serverError = response.getServerError();
    const std::shared_ptr<ZelpParseablePlainTextError> plainText =
        std::dynamic_pointer_cast<ZelpParseablePlainTextError>(
            response.getTransportError().find(ZVErr_ZELP_ParseablePlainTextResponse));
    if (response.resultSucceeded()) {
        actionId = 0;
    } else if (serverError) {
        actionId = serverError->actionId.getValue();
        code = static_cast<int32_t>(serverError->code.getValue());
        reasonCode = static_cast<int32_t>(serverError->reasonCode.getValue());
        message = serverError->userText.text.getValue();
        language = serverError->userText.bcp47.getValue();
    } else if (plainText) {
        actionId = plainText->actionId;
        code = static_cast<int32_t>(plainText->serverErrorCode);
        reasonCode = static_cast<int32_t>(plainText->reasonCode);
    }
    ReadHold hold(m_lib ? m_lib->getSystemData() : nullptr);
    if (m_handler) m_handler->stopTransaction(actionId, code, reasonCode, message, language);
}

bool Zelp::checkClientTime(ZelpResponse& response, uint32_t clientTime) {
    const uint32_t expected = clientTime + 1;
    if (response.getClientTime() != expected) {
        base::Log::info(TRACE_ZELP, "Server misreported client time: %d vs %d",
                        static_cast<int32_t>(response.getClientTime()), static_cast<int32_t>(expected));
        response.setResponseError(ZVErr(ZVErr_ZELP_MismatchedServerClientTime));
        return false;
    }
    if (const std::shared_ptr<config::SystemData> data = m_lib ? m_lib->getSystemData() : nullptr)
        data->setServerTime(response.getServerTime());
    response.applyParameters();
    return true;
}

bool Zelp::performServerAction(ZelpRequest& request, const ZelpServerErrorEntity& serverError,
                               uint32_t retryLimit, int retryDelay) {
    const std::shared_ptr<config::SystemData> data = m_lib ? m_lib->getSystemData() : nullptr;
    if (!data) return false;
    const uint32_t before = m_attemptCount;
    ZVErr result;
    switch (serverError.actionId.getValue()) {
        case 2: {
            const uint32_t count = ++m_attemptCount;
            const uint64_t delay = backoffSeconds(retryDelay, retryLimit, count, m_random());
            return delay == 0 || wait(delay);
        }
        case 4: {
            const std::pair<std::string, std::string> id = data->getQuorvexId();
            const std::shared_ptr<IRegister> registration = m_lib->getRegister();
            result = registration ? registration->tokenActivate(id.first, id.second, *this)
                                  : ZVErr(ZVErr_Uninitialized);
            if (!result.ok())
                base::Log::warn(TRACE_ZELP, "Unable to reregister: %s", result.toString().c_str());
            data->setQuorvexId(id);
            break;
        }
        case 5: {
            std::shared_ptr<AuthRenewResponse> renewal;
            result = AuthRenewRequest::renew(renewal, *this, request.getAccount());
            if (!result.ok())
                base::Log::warn(TRACE_ZELP, "Unable to renew auth: %s", result.toString().c_str());
            break;
        }
        case 6: {
            const std::shared_ptr<mediacontrol::IManifestCache> cache = m_lib->getManifestCache();
            std::shared_ptr<MTicketEntity> ticket;
            result = cache ? cache->reauthorize(ticket, m_handler) : ZVErr(ZVErr_Uninitialized);
            if (!result.ok())
                base::Log::warn(TRACE_ZELP, "Unable to reauthorize: %s", result.toString().c_str());
            break;
        }
        case 7: {
            ++m_attemptCount;
            const std::string endpoint = serverError.endpoint.getValue();
            const net::AseUrl url(endpoint);
            if (!url.isValid() || url.getScheme() != "https" || url.getHost().empty()) {
                base::Log::warn(TRACE_ZELP, "Refusing ZELP endpoint %s: not an https URL", endpoint.c_str());
                return false;
            }
            data->setZelpUrl(endpoint);
            return true;
        }
        case 8: {
            {
                base::ScopedReadWriteLock lock(data->getAuthLock(), base::ReadWriteLock::Write);
                clearCredentials(*m_lib, true, request.getAccount());
            }
            ++m_attemptCount;
            return false;
        }
        case 10:
            data->resetNPTicket();
            ++m_attemptCount;
            return true;
        case 13:
            data->setZelpFactoryReset(true);
            return false;
        default:
            return false;
    }
    // Nested transactions raise the count as they like; one action counts one.
    m_attemptCount = before + 1;
    return result.ok();
}

void Zelp::afterFailedTransaction(ZelpRequest& request, const ZVErr& error) {
    const std::shared_ptr<config::SystemData> data = m_lib ? m_lib->getSystemData() : nullptr;
    // Answers that nobody signed are acted on only when they came over
    // verified TLS.
    if (!data || !isHttps(request.getBaseUrl())) return;
    const std::string& account = request.getAccount();
    const std::shared_ptr<ZelpParseablePlainTextError> plainText =
        std::dynamic_pointer_cast<ZelpParseablePlainTextError>(
            error.find(ZVErr_ZELP_ParseablePlainTextResponse));
    if (plainText) {
        data->setServerTime(static_cast<uint64_t>(plainText->serverTime));
        if (plainText->actionId == 8) {
            {
                base::ScopedReadWriteLock lock(data->getAuthLock(), base::ReadWriteLock::Write);
                clearCredentials(*m_lib, true, account);
            }
            data->resetNPTicket();
        } else if (plainText->actionId == 13) {
            data->setZelpFactoryReset(true);
        }
    }
    if (error.contains(ZVErr_Crypto_SignatureNotFound) && data->hasCTicket(account)) {
        base::Log::warn(TRACE_ZELP,
                        "No response signature for registered account, deleting credentials for %s",
                        account.c_str());
        base::ScopedReadWriteLock lock(data->getAuthLock(), base::ReadWriteLock::Write);
        clearCredentials(*m_lib, true, account);
    }
}

std::shared_ptr<net::IHttpStream::Request> Zelp::buildHttpRequest(ZelpRequest& request, ZVErr& why) {
    const std::shared_ptr<archiving::ArchiveFactory::BufferedOutputArchive> archive =
        archiving::ArchiveFactory::createXmlOutputArchive(zelpNamespacePrefix());
    archive->writeRecord(request);
    why = request.takeWriteError();
    if (!why.ok()) {
        base::Log::error(TRACE_ZELP, "could not encode request: %s", why.toString().c_str());
        return nullptr;
    }
    const std::string document = kXmlDeclaration + archive->getBuffer();

    auto http = std::make_shared<net::IHttpStream::Request>();
    http->method = net::IHttpStream::POST;
    http->url = request.getBaseUrl() + "/" + request.getVersion() + "/" + request.getTransactionName();
    http->headers.push_back(userAgent(m_lib));
    http->headers.push_back("X-Client-Request-Id: " + request.getClientRequestId());
    http->headers.push_back("X-AllowCompression: true");
    std::string compressed;
    if (base::ZLib::gzip(compressed, document).ok()) {
        http->headers.push_back("Content-Encoding: gzip");
        http->body.assign(compressed.begin(), compressed.end());
    } else {
        http->body.assign(document.begin(), document.end());
    }
    // The signature covers the document as written, before compression.
    const std::shared_ptr<oxta::OxtaContext> context = request.getSecurityContext();
    why = context ? context->signRequest(document, *http) : ZVErr(ZVErr_Uninitialized);
    if (!why.ok()) {
        base::Log::error(TRACE_ZELP, "could not sign request: %s", why.toString().c_str());
        return nullptr;
    }
    return http;
}

ZVErr Zelp::sendHttpRequest(std::string& answer, ZelpRequest& request, bool& posted) {
    posted = false;
    answer.clear();
    ZVErr why;
    const std::shared_ptr<net::IHttpStream::Request> http = buildHttpRequest(request, why);
    if (!http) return requestRecord(why, request);
    postValue(request, "reqbytes", static_cast<int64_t>(http->body.size()));

    const std::shared_ptr<config::SystemData> data = m_lib ? m_lib->getSystemData() : nullptr;
    // Never an exchange without a deadline, whatever is stored.
    const int64_t stored = data ? data->getMinTimeout() : int64_t(ZelpParameters::MIN_TIMEOUT_CEILING);
    const int32_t timeout = ZelpParameters::boundedTimeout(stored);
    m_stream->setTimeout(static_cast<int64_t>(timeout) * 1000);
    // Cleared before the flag is read: an abort from here on ends the request.
    m_stream->reset();
    if (takeAbort()) return ZVErr(ZVErr_Aborted);
    Instrumentation::intervalMark(eventName(request), "construct");
    posted = true;
    m_stream->perform(*http);
    Instrumentation::intervalMark(eventName(request), "open");
    if (data) data->setZelpServerAddress(m_stream->getServerAddress());

    ZVErr result;
    if (takeAbort()) {
        result = ZVErr(ZVErr_Aborted);
    } else if (!(result = m_stream->getError()).ok()) {
        result = requestRecord(result, request);
        base::Log::warn(TRACE_ZELP, "IHttpStream error %s", result.toString().c_str());
    } else if (m_stream->getHttpStatus() != 200 && m_stream->getHttpStatus() != 206) {
        result.pushError(new net::HttpError(m_stream->getHttpStatus()));
        result = requestRecord(result, request);
    } else {
        const std::vector<uint8_t>& body = m_stream->getResponseBody();
        answer.assign(body.begin(), body.end());
        checkRedirect(request, http->url, answer, result);
        if (!answer.empty()) checkAnswer(request, answer, result);
    }
    m_stream->reset();
    return result;
}

void Zelp::checkRedirect(ZelpRequest& request, const std::string& url, std::string& answer, ZVErr& result) {
    const std::string effective = m_stream->getEffectiveUrl();
    if (effective == url) return;
    const std::shared_ptr<config::SystemData> data = m_lib ? m_lib->getSystemData() : nullptr;
    const std::string configured = data ? data->getZelpUrl() : std::string();
    const net::AseUrl from(configured);
    const net::AseUrl to(effective);
    if (data && from.isValid() && to.isValid() && !from.getScheme().empty() &&
        from.getScheme() == to.getScheme()) {
        // The same scheme, so an https control URL stays https.
        base::Log::Message record(TRACE_ZELP, 30, "zelpredirect");
        record.setTag("zelpredirectfrom", configured);
        const std::string host = to.getHost();
        const bool ipv6 = host.find(':') != std::string::npos;
        const std::string moved = to.getScheme() + (ipv6 ? "://[" + host + "]:" : "://" + host + ":") +
                                  std::to_string(to.getPort()) + from.getPath();
        data->setZelpUrl(moved);
        record.setTag("zelpredirectto", moved);
        record.send();
        return;
    }
    base::Log::error(TRACE_ZELP, "Invalid ZELP redirect %s => %s", url.c_str(), effective.c_str());
    answer.clear();
    result.push(ZVErr_ZELP_InvalidRedirect);
    result = requestRecord(result, request);
    result.push(ZVErr_ZELP_ResponseParseFailure);
}

void Zelp::checkAnswer(ZelpRequest& request, std::string& answer, ZVErr& result) {
    if (isXmlResponse(*m_stream)) {
        const std::shared_ptr<oxta::OxtaContext> context = request.getSecurityContext();
        const ZVErr verified =
            context ? context->verifyResponse(answer, *m_stream) : ZVErr(ZVErr_Uninitialized);
        if (verified.ok()) return;
        base::Log::warn(TRACE_ZELP,
                        verified.code() == ZVErr_Crypto_SignatureNotFound
                            ? "XML Response has no signature for verification (%zu bytes)"
                            : "XML Response failed to verify (%zu bytes)",
                        answer.size());
        result = verified;
        if (!result.contains(ZVErr_Crypto_ValidationFailure)) result.push(ZVErr_Crypto_ValidationFailure);
        result = requestRecord(result, request);
        result.push(ZVErr_ZELP_ResponseParseFailure);
        answer.clear();
        return;
    }
    base::Log::warn(TRACE_ZELP, "plain text response (%zu bytes)", answer.size());
    int64_t serverTime = 0;
    uint32_t actionId = 0, code = 0, reasonCode = 0;
    if (isHttps(request.getBaseUrl()) &&
        parsePlainTextAnswer(answer, serverTime, actionId, code, reasonCode)) {
        result = ZVErr();
        result.pushError(
            new ZelpParseablePlainTextError(serverTime, static_cast<int32_t>(actionId), code, reasonCode));
    } else {
        result = ZVErr(ZVErr_ZELP_PlainTextResponse);
    }
    result.push(ZVErr_Crypto_ValidationFailure);
    result.push(ZVErr_ZELP_ResponseParseFailure);
    result = requestRecord(result, request);
    answer.clear();
}

}  // namespace zelp
}  // namespace quorvex
