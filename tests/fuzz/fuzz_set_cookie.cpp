// Feeds arbitrary "Set-Cookie" values (the first byte picks the URL) to the
// cookie jar. Whatever it keeps has a name, stays within the size bound,
// never names a public suffix through "Domain=", and serializes for its URL.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "CookieManager.h"

using Cookies = quorvex::application::velmar::NetworkManager::CookieManager;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1 << 14)) return 0;
    static const char* const urls[] = {"http://www.example.com/a/b", "https://a.b.example.co.uk/",
                                       "http://127.0.0.1:8080/x", "https://h/"};
    static const char* const hosts[] = {"www.example.com", "a.b.example.co.uk", "127.0.0.1", "h"};
    const std::string url = urls[data[0] % 4];
    const std::string host = hosts[data[0] % 4];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    auto jar = std::make_shared<Cookies>();
    // Several headers in one input: one per line.
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        jar->parseSetCookie(url, text.substr(start, end - start));
        start = end + 1;
    }
    const quorvex::base::Variant all = jar->jar();
    for (size_t i = 0; i < all.size(); ++i) {
        const quorvex::base::Variant& cookie = all[i];
        const std::string& name = cookie["name"].string();
        if (name.empty()) __builtin_trap();
        if (name.size() + cookie["value"].string().size() > Cookies::kMaxCookieBytes) __builtin_trap();
        // A "Domain=" attribute never names a public suffix; a host-only
        // cookie of a single-label host ("h") is the host's own.
        const std::string& domain = cookie["domain"].string();
        if (domain != host && Cookies::isPublicSuffix(domain)) __builtin_trap();
    }
    jar->serialize(url, true);
    jar->serialize(url, false);
    return 0;
}
