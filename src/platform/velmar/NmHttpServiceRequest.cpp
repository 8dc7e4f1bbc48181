#include "NmHttpServiceRequest.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "NetworkErrorCode.h"
#include "NetworkRequest.h"
#include "ZLib.h"

namespace quorvex {
namespace application {
namespace velmar {

NmHttpServiceRequest::NmHttpServiceRequest(int32_t method, const net::AseUrl& url,
                                           const net::HttpHeaderMap& headers, const base::DataBuffer& body,
                                           const std::shared_ptr<NetworkRequest>& networkRequest)
    : HttpServiceRequest(method, url, headers, body), request(networkRequest) {}

void NmHttpServiceRequest::setResponseHeaders(const net::HttpHeaderList& headers) {
    responseHeaders = headers;
}

void NmHttpServiceRequest::setResponseBody(const base::DataBuffer& body) {
    responseBody = body;
}

int32_t NmHttpServiceRequest::errorCodeFromResult(int32_t result) {
    if (result == 0) return HttpError;
    if (result == -86) return SslHandshakeError;
    if (result == -85 || result == -82 || result == -62 || result == -57 || result == -53)
        return TimeoutError;
    if (result == -84 || result == -81 || result == -79 || (result >= -69 && result <= -63) ||
        (result >= -61 && result <= -58) || result == -56 || result == -55) {
        return ConnectError;
    }
    if (result == -83 || (result >= -78 && result <= -70) || result == -54 || result == -52) return DnsError;
    if (result == -80) return DataUriError;
    if (result == -20) return DecodingError;
    return NetworkError;
}

bool NmHttpServiceRequest::gunzip(const base::DataBuffer& in, base::DataBuffer& out, int32_t limit) {
    // Inflated into a string, which grows geometrically, then copied once.
    std::string inflated;
    const std::string compressed(reinterpret_cast<const char*>(in.data()), static_cast<size_t>(in.size()));
    if (base::ZLib::gunzip(inflated, compressed, static_cast<size_t>(limit)).code() != ZVErr_OK) return false;
    out = base::DataBuffer(inflated.data(), static_cast<int>(inflated.size()));
    return true;
}

void NmHttpServiceRequest::complete(int32_t result, int32_t httpStatus, const net::RequestTiming& timing) {
    std::shared_ptr<NetworkRequest> target = request.lock();
    if (!target) return;
    NetworkTimings timings;
    if (result == 0) {
        timings.valid = true;
        timings.dnsTime = timing.nameLookupTime;
        timings.connectTime = timing.connectTime;
        timings.transactionTime = timing.transferTime;
    }
    int32_t errorCode = errorCodeFromResult(result);
    int32_t status = httpStatus;
    if (result == 0) {
        if (!getUrl().isHttps() && !responseBody.empty()) {
            auto encoding = std::find_if(
                responseHeaders.begin(), responseHeaders.end(),
                [](const auto& header) { return strcasecmp(header.first.c_str(), "Content-Encoding") == 0; });
            if (encoding != responseHeaders.end()) {
                std::string value = encoding->second;
                std::transform(value.begin(), value.end(), value.begin(),
                               [](unsigned char c) { return std::tolower(c); });
                if (value.find("gzip") != std::string::npos && !gunzip(responseBody, responseBody)) {
                    result = -20;
                    errorCode = DecodingError;
                }
            }
        }
    }
    if (result != 0) {
        responseHeaders.clear();
        responseBody.reset();
        status = 400;
    }
    // Marked before the answer is handed on: a redirect that the answer
    // starts registers a new transfer, which must stay cancellable.
    target->transferCompleted = true;
    target->onResponse(net::networkErrorFromAseCode(result), status, responseHeaders, responseBody, errorCode,
                       true, timings);
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
