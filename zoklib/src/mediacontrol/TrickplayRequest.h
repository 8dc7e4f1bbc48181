#ifndef QUORVEX_MEDIACONTROL_TRICKPLAYREQUEST_H
#define QUORVEX_MEDIACONTROL_TRICKPLAYREQUEST_H

#include <cstdint>
#include <memory>

#include "AseUrl.h"
#include "BifCache.h"
#include "BifHeader.h"
#include "DataBuffer.h"
#include "HttpHeaderMap.h"
#include "HttpServiceRequest.h"

namespace quorvex {

namespace mediacontrol {
class TrickplayManagerImpl;
}

// Whoever asks the trick-play manager for a thumbnail, and every request the
// manager issues. Answers come on the caller's thread or on the manager's
// HTTP service thread.
class ITrickplayRequest {
public:
    virtual ~ITrickplayRequest() = default;
    // Presentation time (ms) of the image wanted.
    virtual uint64_t imageTime() = 0;
    // A response arrived, or the request was refused (status 400).
    virtual void onResponse(uint32_t requestId, int32_t status, const net::HttpHeaderList& headers,
                            const base::DataBuffer& body) = 0;
    // The transfer failed without a usable answer (see the codes below), or
    // the redirects ran out (0).
    virtual void onFailure(int32_t error) = 0;
};

// A range request for part of a BIF file, run by the manager's HTTP service
// thread. Redirects are followed here (at most MAX_REDIRECTS), keeping the
// Range header; each one is issued again through the manager.
class TrickplayRequest : public ITrickplayRequest,
                         public net::HttpServiceRequest,
                         public std::enable_shared_from_this<TrickplayRequest> {
public:
    static const uint32_t MAX_REDIRECTS = 10;
    // onFailure code of a 2xx answer that is not a 206 carrying exactly the
    // requested range (a server that ignored the Range header, say).
    static const int32_t RANGE_NOT_HONOURED = -2001;
    // onFailure code of a redirect whose Location is missing or unusable.
    static const int32_t BAD_REDIRECT = -2002;

    TrickplayRequest(int32_t method, const net::AseUrl& url, const net::HttpHeaderMap& headers,
                     const base::DataBuffer& body,
                     const std::weak_ptr<mediacontrol::TrickplayManagerImpl>& manager);

    uint64_t imageTime() override { return 0; }
    void onResponse(uint32_t, int32_t, const net::HttpHeaderList&, const base::DataBuffer&) override {}
    void onFailure(int32_t) override {}

    void setResponseHeaders(const net::HttpHeaderList& headers) override { m_responseHeaders = headers; }
    void setResponseBody(const base::DataBuffer& body) override { m_responseBody = body; }
    void complete(int32_t result, int32_t httpStatus, const net::RequestTiming& timing) override;
    void requestComplete(int32_t error, int32_t status);

    // Where the request goes now: the first URL, or the last redirect target.
    const net::AseUrl& currentUrl() const { return m_currentUrl; }
    uint32_t redirectCount() const { return m_redirectCount; }
    // The requested byte range, from the Range header.
    int64_t rangeFirst() const { return m_first; }
    int64_t rangeLast() const { return m_last; }

    // The value of the last non-empty "Location" header, or "".
    static std::string findLocation(const net::HttpHeaderList& headers);
    static std::string findHeader(const net::HttpHeaderList& headers, const std::string& name);

protected:
    // For a 2xx answer: whether it is a 206 carrying exactly the range asked
    // for, with a body of that size.
    bool rangeAnswered(int32_t status) const;

    std::weak_ptr<mediacontrol::TrickplayManagerImpl> m_manager;
    net::HttpHeaderList m_responseHeaders;
    base::DataBuffer m_responseBody;

private:
    friend class mediacontrol::TrickplayManagerImpl;

    uint32_t m_redirectCount = 0;
    net::AseUrl m_currentUrl;
    int64_t m_first = -1;
    int64_t m_last = -1;
    // Guarded by the manager's mutex: the manager's key of the current issue
    // and whether the manager gave up on the request.
    uint32_t m_issue = 0;
    bool m_abandoned = false;
    // The image time a single-image request was made for, kept across
    // redirects so that stale ones are still cancelled.
    uint64_t m_time = ~0ull;
};

// The header: count, interval and, from the Content-Range, the file size.
class BifHeaderRequest : public TrickplayRequest {
public:
    BifHeaderRequest(int32_t method, const net::AseUrl& url, const net::HttpHeaderMap& headers,
                     const base::DataBuffer& body,
                     const std::weak_ptr<mediacontrol::TrickplayManagerImpl>& manager,
                     const std::shared_ptr<BifHeader>& header, const std::shared_ptr<bool>& headerLoaded,
                     const std::shared_ptr<int64_t>& fileSize);
    void onResponse(uint32_t requestId, int32_t status, const net::HttpHeaderList& headers,
                    const base::DataBuffer& body) override;
    void onFailure(int32_t error) override;

private:
    std::shared_ptr<BifHeader> m_header;
    std::shared_ptr<bool> m_headerLoaded;
    std::shared_ptr<int64_t> m_fileSize;
};

// The whole index, checked against the header and the file size.
class BifEntryRequest : public TrickplayRequest {
public:
    BifEntryRequest(int32_t method, const net::AseUrl& url, const net::HttpHeaderMap& headers,
                    const base::DataBuffer& body,
                    const std::weak_ptr<mediacontrol::TrickplayManagerImpl>& manager,
                    const std::shared_ptr<BifIndex>& index, const std::shared_ptr<bool>& indexLoaded,
                    uint32_t count, int64_t fileSize);
    void onResponse(uint32_t requestId, int32_t status, const net::HttpHeaderList& headers,
                    const base::DataBuffer& body) override;
    void onFailure(int32_t error) override;

private:
    std::shared_ptr<BifIndex> m_index;
    std::shared_ptr<bool> m_indexLoaded;
    uint32_t m_count;
    int64_t m_fileSize;
};

// A run of consecutive images into a prepared cache, published to the
// manager when the bytes are in.
class BifDataRequest : public TrickplayRequest {
public:
    BifDataRequest(int32_t method, const net::AseUrl& url, const net::HttpHeaderMap& headers,
                   const base::DataBuffer& body,
                   const std::weak_ptr<mediacontrol::TrickplayManagerImpl>& manager,
                   const std::shared_ptr<BifCache>& cache);
    void onResponse(uint32_t requestId, int32_t status, const net::HttpHeaderList& headers,
                    const base::DataBuffer& body) override;

private:
    std::shared_ptr<BifCache> m_cache;
};

// One image for a requester, which is held weakly: one that has gone away
// is not called.
class SingleBifImageRequest : public TrickplayRequest {
public:
    SingleBifImageRequest(int32_t method, const net::AseUrl& url, const net::HttpHeaderMap& headers,
                          const base::DataBuffer& body,
                          const std::weak_ptr<mediacontrol::TrickplayManagerImpl>& manager,
                          const std::weak_ptr<ITrickplayRequest>& requester);
    void onResponse(uint32_t requestId, int32_t status, const net::HttpHeaderList& headers,
                    const base::DataBuffer& body) override;
    void onFailure(int32_t error) override;

private:
    std::weak_ptr<ITrickplayRequest> m_requester;
};

}  // namespace quorvex

#endif
