#ifndef QUORVEX_VELMAR_NMHTTPSERVICEREQUEST_H
#define QUORVEX_VELMAR_NMHTTPSERVICEREQUEST_H

#include <cstdint>
#include <memory>

#include "DataBuffer.h"
#include "HttpServiceRequest.h"

namespace quorvex {
namespace application {
namespace velmar {

class NetworkRequest;

// One transfer of a network request on the "VELMAR_NETWORK" service thread.
// Holds its network request weakly: a request its owners dropped is
// destroyed (and cancels the transfer) even while the transfer runs.
class NmHttpServiceRequest : public net::HttpServiceRequest {
public:
    // The largest body an inflated gzip response may reach; beyond it the
    // request fails with error code 15.
    static constexpr int32_t kMaxInflatedSize = 64 << 20;

    NmHttpServiceRequest(int32_t method, const net::AseUrl& url, const net::HttpHeaderMap& headers,
                         const base::DataBuffer& body, const std::shared_ptr<NetworkRequest>& request);

    void setResponseHeaders(const net::HttpHeaderList& headers) override;
    void setResponseBody(const base::DataBuffer& body) override;
    void complete(int32_t result, int32_t httpStatus, const net::RequestTiming& timing) override;

    // The UI error code of a service-thread result code.
    static int32_t errorCodeFromResult(int32_t result);
    // gzip inflation bounded by the limit; false when the data is not a
    // whole gzip stream or inflates beyond the limit.
    static bool gunzip(const base::DataBuffer& in, base::DataBuffer& out, int32_t limit = kMaxInflatedSize);

    std::weak_ptr<NetworkRequest> request;
    net::HttpHeaderList responseHeaders;
    base::DataBuffer responseBody;
};

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
