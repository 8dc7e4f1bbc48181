#include "CacheControl.h"

#include <openssl/evp.h>
#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <limits>

#include "NetworkRequest.h"

namespace quorvex {
namespace application {
namespace velmar {

const char* const kCacheControlHeader = "X-Velmar-Cache-Control";

namespace {

std::string trim(const std::string& text) {
    const char* space = " \t\r\n\f\v";
    const size_t first = text.find_first_not_of(space);
    if (first == std::string::npos) return std::string();
    const size_t last = text.find_last_not_of(space);
    return text.substr(first, last - first + 1);
}

// The non-empty pieces between commas.
template <typename Each>
void forEachPiece(const std::string& text, Each each) {
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) each(text.substr(start, end - start));
        start = end + 1;
    }
}

void parseServerHeader(const net::HttpHeaderList& responseHeaders, CacheDirectives& table) {
    forEachPiece(headerValue("Cache-Control", responseHeaders),
                 [&](const std::string& piece) { parseDirective(piece, table, true); });
}

const std::string* directive(const CacheDirectives& table, const char* name) {
    auto found = table.find(name);
    return found == table.end() ? nullptr : &found->second;
}

class Sha256 {
public:
    Sha256() : m_context(EVP_MD_CTX_new()) { EVP_DigestInit_ex(m_context, EVP_sha256(), nullptr); }
    ~Sha256() { EVP_MD_CTX_free(m_context); }
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void length(uint64_t n) {
        unsigned char bytes[8];
        for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(n >> (8 * i));
        EVP_DigestUpdate(m_context, bytes, sizeof bytes);
    }
    // Each field goes in with its length first, so that no two different
    // requests hash the same sequence of bytes.
    void field(const void* bytes, size_t n) {
        length(n);
        if (n) EVP_DigestUpdate(m_context, bytes, n);
    }
    void field(const std::string& text) { field(text.data(), text.size()); }
    base::DataBuffer finish() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        EVP_DigestFinal_ex(m_context, digest, &size);
        return base::DataBuffer(digest, static_cast<int>(size));
    }

private:
    EVP_MD_CTX* m_context;
};

// The conditional headers of a revalidation and the cache-control header
// itself do not change what is asked for.
bool leftOutOfKey(const std::string& name) {
    return strcasecmp(name.c_str(), "If-None-Match") == 0 ||
           strcasecmp(name.c_str(), "If-Modified-Since") == 0 ||
           strcasecmp(name.c_str(), kCacheControlHeader) == 0;
}

}  // namespace

void parseDirective(const std::string& text, CacheDirectives& table, bool fromServer) {
    const size_t equals = text.find('=');
    const std::string name = trim(text.substr(0, equals));
    if (name.empty() || (fromServer && name == "key")) return;
    const std::string value = equals == std::string::npos ? std::string() : trim(text.substr(equals + 1));
    table.emplace(name, value);
}

CacheControl evaluateCacheControl(const net::HttpHeaderMap& requestHeaders,
                                  const net::HttpHeaderList& responseHeaders) {
    CacheControl result;
    CacheDirectives& table = result.directives;
    auto own = requestHeaders.find(kCacheControlHeader);
    const std::string header = own == requestHeaders.end() ? std::string() : own->second;
    if (!header.empty()) {
        forEachPiece(header, [&](const std::string& piece) {
            const bool hadServer = table.count("server") != 0;
            parseDirective(piece, table, false);
            if (!hadServer && table.count("server")) parseServerHeader(responseHeaders, table);
        });
    } else {
        parseServerHeader(responseHeaders, table);
    }

    if (!directive(table, "no-cache")) {
        if (!directive(table, "no-disk-cache")) result.flags |= CacheDisk;
        if (!directive(table, "no-network-cache")) result.flags |= CacheMemory;
        if (result.flags) {
            if (directive(table, "only-if-cached")) {
                result.flags |= CacheOnlyIfCached;
            } else if (directive(table, "fresh")) {
                result.flags |= CacheFresh;
            }
        }
    }
    if (const std::string* priority = directive(table, "priority")) {
        result.priority = std::strtol(priority->c_str(), nullptr, 10);
    }
    if (const std::string* refresh = directive(table, "refresh")) {
        result.refresh = std::strtol(refresh->c_str(), nullptr, 10);
    }
    uint64_t maxAge = 0;
    if (const std::string* age = directive(table, "max-age")) {
        // A negative text reads as a huge number through strtoull; no expiry
        // is older than now, so treat it as nothing given.
        if (age->find('-') == std::string::npos) maxAge = std::strtoull(age->c_str(), nullptr, 10);
    }
    if (maxAge != 0) {
        const uint64_t now = base::Time::now().ms();
        const uint64_t limit = (std::numeric_limits<uint64_t>::max() - now) / 1000;
        result.expiry = base::Time(now + (maxAge > limit ? limit : maxAge) * 1000);
    } else {
        result.expiry = base::Time::fromRFC1123(headerValue("Expires", responseHeaders));
    }
    return result;
}

CacheControl evaluateCacheControl(const NetworkRequest& request) {
    return evaluateCacheControl(request.headers, request.responseHeaders);
}

std::string explicitCacheKey(const std::string& header) {
    std::string key;
    bool found = false;
    forEachPiece(header, [&](const std::string& piece) {
        if (found) return;
        const std::string trimmed = trim(piece);
        if (trimmed.size() > 4 && trimmed.compare(0, 4, "key=") == 0) {
            key = trimmed.substr(4);
            found = true;
        }
    });
    return key;
}

base::DataBuffer computeCacheKey(const std::string& url, const net::HttpHeaderMap& headers, int32_t operation,
                                 const base::DataBuffer& body, const std::string& userAgent,
                                 const std::string& acceptLanguage, const std::string& location) {
    auto own = headers.find(kCacheControlHeader);
    if (own != headers.end()) {
        const std::string key = explicitCacheKey(own->second);
        if (!key.empty()) return base::DataBuffer(key);
    }
    Sha256 digest;
    digest.field(&operation, sizeof operation);
    digest.field(url);
    uint64_t count = 0;
    for (const auto& header : headers) {
        if (leftOutOfKey(header.first)) continue;
        ++count;
    }
    digest.length(count);
    for (const auto& header : headers) {
        if (leftOutOfKey(header.first)) continue;
        digest.field(header.first);
        digest.field(header.second);
    }
    digest.field(userAgent);
    digest.field(acceptLanguage);
    digest.field(location);
    digest.field(body.data(), static_cast<size_t>(body.size()));
    return digest.finish();
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
