#include "TrickplayRequest.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "ByteRange.h"
#include "HttpResponseChecks.h"
#include "TrickplayManager.h"

namespace quorvex {
namespace {

// The two ends of "bytes=S-E" (E -1 when open or unreadable).
void parseRangeValue(const std::string& value, int64_t& first, int64_t& last) {
    first = -1;
    last = -1;
    if (value.compare(0, 6, "bytes=") != 0) return;
    char* end = nullptr;
    const char* text = value.c_str() + 6;
    const long long a = std::strtoll(text, &end, 10);
    if (end == text || *end != '-') return;
    first = a;
    const char* second = end + 1;
    if (*second == '\0') return;
    const long long b = std::strtoll(second, &end, 10);
    if (end != second && *end == '\0') last = b;
}

}  // namespace

TrickplayRequest::TrickplayRequest(int32_t method, const net::AseUrl& url, const net::HttpHeaderMap& headers,
                                   const base::DataBuffer& body,
                                   const std::weak_ptr<mediacontrol::TrickplayManagerImpl>& manager)
    : net::HttpServiceRequest(method, url, headers, body), m_manager(manager), m_currentUrl(url) {
    const auto range = headers.find("Range");
    if (range != headers.end()) parseRangeValue(range->second, m_first, m_last);
}

void TrickplayRequest::complete(int32_t result, int32_t httpStatus, const net::RequestTiming&) {
    requestComplete(result, httpStatus);
}

std::string TrickplayRequest::findHeader(const net::HttpHeaderList& headers, const std::string& name) {
    std::string value;
    for (const auto& header : headers) {
        if (strcasecmp(header.first.c_str(), name.c_str()) == 0 && !header.second.empty())
            value = header.second;
    }
    return value;
}

std::string TrickplayRequest::findLocation(const net::HttpHeaderList& headers) {
    return findHeader(headers, "Location");
}

bool TrickplayRequest::rangeAnswered(int32_t status) const {
    if (m_first < 0 || m_last < m_first) return false;
    ase::ByteRange range;
    range.first = m_first;
    range.last = m_last;
    return ase::acceptsRangeResponse(status, range, findHeader(m_responseHeaders, "Content-Range"),
                                     m_responseBody.size());
}

void TrickplayRequest::requestComplete(int32_t error, int32_t status) {
    std::shared_ptr<mediacontrol::TrickplayManagerImpl> manager = m_manager.lock();
    // A completion whose record is gone belongs to a request the manager has
    // cancelled or given up on: it must change nothing.
    if (!manager || !manager->removePendingRequest(*this)) return;
    if (error != 0) {
        onFailure(error);
        return;
    }
    if (status < 300 || status > 399) {
        if (status >= 200 && status <= 299 && !rangeAnswered(status)) {
            onFailure(RANGE_NOT_HONOURED);
            return;
        }
        onResponse(0, status, m_responseHeaders, m_responseBody);
        return;
    }
    if (++m_redirectCount > MAX_REDIRECTS) {
        onFailure(0);
        return;
    }
    net::AseUrl target;
    if (!ase::resolveRedirectLocation(m_currentUrl, findLocation(m_responseHeaders), target)) {
        onFailure(BAD_REDIRECT);
        return;
    }
    m_responseHeaders.clear();
    m_responseBody = base::DataBuffer();
    m_currentUrl = target;
    manager->addRequest(shared_from_this(), m_time);
}

BifHeaderRequest::BifHeaderRequest(int32_t method, const net::AseUrl& url, const net::HttpHeaderMap& headers,
                                   const base::DataBuffer& body,
                                   const std::weak_ptr<mediacontrol::TrickplayManagerImpl>& manager,
                                   const std::shared_ptr<BifHeader>& header,
                                   const std::shared_ptr<bool>& headerLoaded,
                                   const std::shared_ptr<int64_t>& fileSize)
    : TrickplayRequest(method, url, headers, body, manager),
      m_header(header),
      m_headerLoaded(headerLoaded),
      m_fileSize(fileSize) {}

void BifHeaderRequest::onResponse(uint32_t, int32_t status, const net::HttpHeaderList& headers,
                                  const base::DataBuffer& body) {
    bool loaded = false;
    if (status >= 200 && status <= 299 && m_header->read(body.data(), static_cast<size_t>(body.size()))) {
        int64_t first = 0, last = 0, total = -1;
        if (!ase::parseContentRange(findHeader(headers, "Content-Range"), first, last, total)) total = -1;
        *m_fileSize = total;
        loaded = m_header->isHeaderValid() && m_header->fitsFile(total);
    }
    *m_headerLoaded = loaded;
    if (auto manager = m_manager.lock()) manager->notifyLoaded();
}

void BifHeaderRequest::onFailure(int32_t) {
    *m_headerLoaded = false;
    if (auto manager = m_manager.lock()) manager->notifyLoaded();
}

BifEntryRequest::BifEntryRequest(int32_t method, const net::AseUrl& url, const net::HttpHeaderMap& headers,
                                 const base::DataBuffer& body,
                                 const std::weak_ptr<mediacontrol::TrickplayManagerImpl>& manager,
                                 const std::shared_ptr<BifIndex>& index,
                                 const std::shared_ptr<bool>& indexLoaded, uint32_t count, int64_t fileSize)
    : TrickplayRequest(method, url, headers, body, manager),
      m_index(index),
      m_indexLoaded(indexLoaded),
      m_count(count),
      m_fileSize(fileSize) {}

void BifEntryRequest::onResponse(uint32_t, int32_t status, const net::HttpHeaderList&,
                                 const base::DataBuffer& body) {
    *m_indexLoaded =
        status >= 200 && status <= 299 &&
        readBifIndex(body.data(), static_cast<size_t>(body.size()), m_count, m_fileSize, *m_index);
    if (auto manager = m_manager.lock()) manager->notifyLoaded();
}

void BifEntryRequest::onFailure(int32_t) {
    *m_indexLoaded = false;
    if (auto manager = m_manager.lock()) manager->notifyLoaded();
}

BifDataRequest::BifDataRequest(int32_t method, const net::AseUrl& url, const net::HttpHeaderMap& headers,
                               const base::DataBuffer& body,
                               const std::weak_ptr<mediacontrol::TrickplayManagerImpl>& manager,
                               const std::shared_ptr<BifCache>& cache)
    : TrickplayRequest(method, url, headers, body, manager), m_cache(cache) {}

void BifDataRequest::onResponse(uint32_t, int32_t status, const net::HttpHeaderList&,
                                const base::DataBuffer& body) {
    // Only a complete run is published: its images are sliced by the index.
    if (status < 200 || status > 299 || static_cast<uint32_t>(body.size()) != m_cache->dataSize()) return;
    if (body.size() > 0) std::memcpy(m_cache->data(), body.data(), static_cast<size_t>(body.size()));
    if (auto manager = m_manager.lock()) manager->addCache(m_cache);
}

SingleBifImageRequest::SingleBifImageRequest(int32_t method, const net::AseUrl& url,
                                             const net::HttpHeaderMap& headers, const base::DataBuffer& body,
                                             const std::weak_ptr<mediacontrol::TrickplayManagerImpl>& manager,
                                             const std::weak_ptr<ITrickplayRequest>& requester)
    : TrickplayRequest(method, url, headers, body, manager), m_requester(requester) {}

void SingleBifImageRequest::onResponse(uint32_t requestId, int32_t status, const net::HttpHeaderList& headers,
                                       const base::DataBuffer& body) {
    if (auto requester = m_requester.lock()) requester->onResponse(requestId, status, headers, body);
}

void SingleBifImageRequest::onFailure(int32_t error) {
    if (auto requester = m_requester.lock()) requester->onFailure(error);
}

}  // namespace quorvex
