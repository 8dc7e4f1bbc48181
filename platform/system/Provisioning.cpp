#include "Provisioning.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <vector>

#include "Base64.h"

namespace quorvex {
namespace platform {

namespace {

typedef device::ISystem::Capability Capability;

struct FlagName {
    const char* name;
    bool Capability::*flag;
};

const FlagName kFlags[] = {
    {"hasPointer", &Capability::hasPointer},
    {"hasTouchSupport", &Capability::hasTouchSupport},
    {"hasKeyboard", &Capability::hasKeyboard},
    {"hasOnScreenKeyboard", &Capability::hasOnScreenKeyboard},
    {"hasScreensaver", &Capability::hasScreensaver},
    {"supportVideoSeamlessSwitch", &Capability::supportVideoSeamlessSwitch},
    {"support3DVideoSeamlessSwitch", &Capability::support3DVideoSeamlessSwitch},
    {"supportVideoSkipBack", &Capability::supportVideoSkipBack},
    {"support3DVideoSkipBack", &Capability::support3DVideoSkipBack},
    {"support2DVideoResize", &Capability::support2DVideoResize},
    {"support3DVideoResize", &Capability::support3DVideoResize},
    {"support2DVideoResizeDuringPlayback", &Capability::support2DVideoResizeDuringPlayback},
    {"support3DVideoResizeDuringPlayback", &Capability::support3DVideoResizeDuringPlayback},
    {"support2DVideoResizeAnimation", &Capability::support2DVideoResizeAnimation},
    {"support3DVideoResizeAnimation", &Capability::support3DVideoResizeAnimation},
    {"supportVideoOverGraphics", &Capability::supportVideoOverGraphics},
    {"supportDrmPlaybackTransition", &Capability::supportDrmPlaybackTransition},
    {"prefetchType2Manifests", &Capability::prefetchType2Manifests},
};

bool readNumber(const std::string& text, int64_t low, int64_t high, int64_t& value) {
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    return result.ec == std::errc() && result.ptr == text.data() + text.size() && value >= low &&
           value <= high;
}

// Content profiles as "2,3,0x6001": decimal or "0x" hexadecimal values.
bool readProfiles(const std::string& text, std::vector<int32_t>& profiles) {
    std::vector<int32_t> read;
    std::string::size_type start = 0;
    while (start <= text.size() && !text.empty()) {
        const std::string::size_type comma = std::min(text.find(',', start), text.size());
        std::string item = text.substr(start, comma - start);
        int base = 10;
        if (item.size() > 2 && item[0] == '0' && (item[1] == 'x' || item[1] == 'X')) {
            item = item.substr(2);
            base = 16;
        }
        int32_t value = 0;
        const auto result = std::from_chars(item.data(), item.data() + item.size(), value, base);
        if (item.empty() || result.ec != std::errc() || result.ptr != item.data() + item.size()) return false;
        read.push_back(value);
        start = comma + 1;
    }
    profiles.swap(read);
    return true;
}

bool readFlag(const std::string& text, bool& flag) {
    const bool on = text == "1" || text == "true";
    const bool off = text == "0" || text == "false";
    if (on || off) flag = on;
    return on || off;
}

}  // namespace

bool readWholeFile(const std::string& path, std::string& bytes) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    std::ostringstream content;
    content << file.rdbuf();
    bytes = content.str();
    return true;
}

bool isPrivateFile(const std::string& path, std::string& why) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        why = path + ": no such file";
        return false;
    }
    if (info.st_mode & (S_IRWXG | S_IRWXO)) {
        why = path + ": others may access it (mode must be 0600 or stricter)";
        return false;
    }
    return true;
}

bool Provisioning::load(const std::string& path, std::string& why) {
    if (!isPrivateFile(path, why)) return false;
    std::ifstream file(path);
    if (!file) {
        why = path + ": cannot be read";
        return false;
    }
    Provisioning read;
    read.capability = capability;
    std::string certificatePath;
    std::string keyPath;
    std::string ticketKeyPath;
    std::string line;
    for (int number = 1; std::getline(file, line); ++number) {
        if (line.empty() || line[0] == '#') continue;
        const std::string::size_type equals = line.find('=');
        const std::string name = line.substr(0, equals);
        const std::string value = equals == std::string::npos ? std::string() : line.substr(equals + 1);
        int64_t n = 0;
        bool ok = true;
        if (equals == std::string::npos) {
            ok = false;
        } else if (name == "esn") {
            read.esn = value;
        } else if (name == "model") {
            read.model = value;
        } else if (name == "softwareVersion") {
            read.softwareVersion = value;
        } else if (name == "deviceType") {
            read.deviceType = value;
        } else if (name == "language") {
            read.language = value;
        } else if (name == "certificationVersion") {
            ok = readNumber(value, 0, INT32_MAX, n);
            read.certificationVersion = static_cast<int32_t>(n);
        } else if (name == "authenticationType") {
            ok = readNumber(value, 0, 6, n);
            read.authenticationType = static_cast<int32_t>(n);
        } else if (name == "kpe" || name == "kph") {
            const std::string bytes = base::Base64::decode(value);
            (name == "kpe" ? read.kpe : read.kph).assign(bytes.begin(), bytes.end());
        } else if (name == "x509Certificate") {
            certificatePath = value;
        } else if (name == "x509PrivateKey") {
            keyPath = value;
        } else if (name == "npTicket") {
            const std::string bytes = base::Base64::decode(value);
            read.npTicket.assign(bytes.begin(), bytes.end());
        } else if (name == "npTicketPrivateKey") {
            ticketKeyPath = value;
        } else if (name == "secureStoreCapacity") {
            ok = readNumber(value, 0, INT64_MAX, n);
            read.secureStoreCapacity = n;
        } else if (name == "videoProfiles") {
            ok = readProfiles(value, read.capability.videoProfiles);
        } else if (name == "audioProfiles") {
            ok = readProfiles(value, read.capability.audioProfiles);
        } else if (name == "tcpReceiveBufferSize") {
            ok = readNumber(value, 0, INT32_MAX, n);
            read.capability.tcpReceiveBufferSize = static_cast<int32_t>(n);
        } else {
            ok = false;
            for (const FlagName& flag : kFlags)
                if (name == flag.name) ok = readFlag(value, read.capability.*flag.flag);
        }
        if (!ok) {
            why = path + ":" + std::to_string(number) + ": unknown name or bad value";
            return false;
        }
    }
    if (!certificatePath.empty() && !readWholeFile(certificatePath, read.x509CertificatePem)) {
        why = certificatePath + ": cannot be read";
        return false;
    }
    for (const auto& key : {std::make_pair(keyPath, &read.x509PrivateKeyPem),
                            std::make_pair(ticketKeyPath, &read.npTicketPrivateKeyPem)}) {
        if (!key.first.empty() &&
            (!isPrivateFile(key.first, why) || !readWholeFile(key.first, *key.second))) {
            if (why.empty()) why = key.first + ": cannot be read";
            return false;
        }
    }
    *this = read;
    return true;
}

}  // namespace platform
}  // namespace quorvex
