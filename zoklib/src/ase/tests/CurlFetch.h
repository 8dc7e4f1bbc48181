#ifndef QUORVEX_ASE_TESTS_CURLFETCH_H
#define QUORVEX_ASE_TESTS_CURLFETCH_H

// A test-side HTTP range fetch (libcurl, one request per call) and the
// "Range" values an nginx peer logged for a path.
#include <curl/curl.h>

#include <fstream>
#include <string>
#include <vector>

#include "ByteRange.h"

namespace quorvex {
namespace ase {

inline size_t collectCurlBody(char* data, size_t size, size_t count, void* body) {
    static_cast<std::string*>(body)->append(data, size * count);
    return size * count;
}

inline std::string fetch(const std::string& url, int64_t first, int64_t last) {
    CURL* curl = curl_easy_init();
    std::string body;
    const std::string range = makeRangeHeader({first, last}).second.substr(6);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collectCurlBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    return body;
}

// The "Range" values nginx logged, in order.
inline std::vector<std::string> loggedRanges(const std::string& log, const std::string& path) {
    std::ifstream in(log);
    std::vector<std::string> ranges;
    for (std::string line; std::getline(in, line);) {
        if (line.find(path) == std::string::npos) continue;
        const size_t open = line.find('"');
        ranges.push_back(line.substr(open + 1, line.find('"', open + 1) - open - 1));
    }
    return ranges;
}

}  // namespace ase
}  // namespace quorvex

#endif
