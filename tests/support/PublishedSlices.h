#ifndef QUORVEX_TEST_PUBLISHEDSLICES_H
#define QUORVEX_TEST_PUBLISHEDSLICES_H

#include <openssl/evp.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "ProcessRunner.h"

namespace quorvex {
namespace test {

// What a playback device must receive of a fragmented title, as the
// independent walker (tests/media/mp4walk.py --publish) publishes it: the
// sha256 of its movie box and of each fragment, in file order, with each
// fragment's start and the title's end in milliseconds. Header only; the user
// links OpenSSL's crypto library.
struct PublishedSlices {
    std::string moov;
    std::vector<std::string> fragments;
    std::vector<uint64_t> startMs;
    uint64_t endMs = 0;
};

inline std::string sha256Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += digits[digest[i] >> 4];
        text += digits[digest[i] & 15];
    }
    return text;
}

// walker: the path of mp4walk.py. Empty fields when the file cannot be read
// or walked.
inline PublishedSlices publishedSlices(const std::string& walker, const std::string& path) {
    PublishedSlices slices;
    std::ifstream in(path, std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const CommandResult walked = runCommand({ZV_PYTHON3, walker, path, "--publish"});
    if (file.empty() || walked.exitCode != 0) return slices;
    std::istringstream lines(walked.output);
    size_t offset = 0;
    uint64_t ticks = 0;
    bool header = true;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string kind, duration;
        size_t size = 0;
        if (!(fields >> kind >> duration >> size) || kind != "entry") continue;
        // The first entry is everything before the first fragment.
        if (!header) {
            const size_t slash = duration.find('/');
            if (slash == std::string::npos) return PublishedSlices();
            const uint64_t scale = std::stoull(duration.substr(slash + 1));
            slices.fragments.push_back(sha256Hex(file.substr(offset, size)));
            slices.startMs.push_back(ticks * 1000 / scale);
            ticks += std::stoull(duration.substr(0, slash));
            slices.endMs = ticks * 1000 / scale;
        }
        header = false;
        offset += size;
    }
    const size_t type = file.find("moov");
    if (type == std::string::npos || type < 4) return slices;
    const size_t at = type - 4;
    const uint32_t size = uint32_t(uint8_t(file[at])) << 24 | uint32_t(uint8_t(file[at + 1])) << 16 |
                          uint32_t(uint8_t(file[at + 2])) << 8 | uint8_t(file[at + 3]);
    slices.moov = sha256Hex(file.substr(at, size));
    return slices;
}

}  // namespace test
}  // namespace quorvex

#endif
