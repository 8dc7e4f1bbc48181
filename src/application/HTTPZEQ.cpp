#include "HTTPZEQ.h"

#include <sys/time.h>

#include <cstdlib>
#include <ctime>

#include "Base64.h"
#include "Log.h"
#include "OpenSSLLib.h"
#include "PercentEncoding.h"
#include "ProxyCertificates.h"
#include "Time.h"
#include "TraceArea.h"

namespace quorvex {
namespace application {
namespace http {

namespace {

// Constant-time comparison, so a forger learns nothing from the time taken.
bool sameText(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    unsigned char difference = 0;
    for (size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

}  // namespace

std::string HTTPZEQ::signature(const std::string& text, const std::string& secret) {
    unsigned char digest[20];
    const unsigned length = crypto::hmacSha1(secret, text, digest);
    const std::string encoded = base::Base64::encode(std::string(reinterpret_cast<char*>(digest), length));
    return application::velmar::urlEncode(encoded.c_str(), static_cast<int>(encoded.size()));
}

std::string HTTPZEQ::signUrl(const std::string& url, const std::string& secret) {
    if (secret.empty()) return url;
    const long long now = static_cast<long long>(std::time(nullptr));
    std::string text = url;
    const size_t question = text.find('?');
    if (question == std::string::npos)
        text += "?";
    else if (question != text.size() - 1)
        text += "&";
    text += "ZEQ_Time=" + std::to_string(now);
    return text + "&ZEQ_Signature=" + signature(text, secret);
}

int HTTPZEQ::verifySignature(const std::string& text, const std::string& secret) {
    timeval system{};
    gettimeofday(&system, nullptr);
    return verifySignatureAt(text, secret, static_cast<long long>(base::Time::now().ms() / 1000),
                             static_cast<long long>(system.tv_sec));
}

int HTTPZEQ::verifySignatureAt(const std::string& text, const std::string& secret, long long adjustedNow,
                               long long systemNow) {
    if (secret.size() < 20) {
        base::Log::warn(TRACE_ZEQ_SIGNING, "Verify failed: Shared secret too short");
        return SecretTooShort;
    }
    const size_t timeAt = text.find("ZEQ_Time=");
    const size_t timeEnd = timeAt == std::string::npos ? std::string::npos : text.find('&', timeAt);
    if (timeAt == std::string::npos || timeEnd == std::string::npos) {
        base::Log::warn(TRACE_ZEQ_SIGNING, "Verify failed. Can't find ZEQ_Time %d %d!",
                        timeAt == std::string::npos ? -1 : static_cast<int>(timeAt),
                        timeEnd == std::string::npos ? -1 : static_cast<int>(timeEnd));
        return NoTime;
    }
    static const std::string kSignature = "&ZEQ_Signature=";
    const size_t signatureAt = text.find(kSignature);
    const size_t after =
        signatureAt == std::string::npos ? std::string::npos : text.find('&', signatureAt + 1);
    if (signatureAt == std::string::npos || after != std::string::npos) {
        base::Log::warn(TRACE_ZEQ_SIGNING, "Verify failed Can't find ZEQ_Signature %d %d!",
                        signatureAt == std::string::npos ? -1 : static_cast<int>(signatureAt),
                        after == std::string::npos ? -1 : static_cast<int>(after));
        return NoSignature;
    }
    const std::string received = text.substr(signatureAt + kSignature.size());
    if (!sameText(received, signature(text.substr(0, signatureAt), secret))) {
        base::Log::warn(TRACE_ZEQ_SIGNING, "Verify failed: wrong signature %s", received.c_str());
        return BadSignature;
    }
    const unsigned long long signedAt = std::strtoull(text.c_str() + timeAt + 9, nullptr, 10);
    const long long t = static_cast<long long>(signedAt);
    auto inside = [t](long long now) { return t - kWindowSeconds <= now && now <= t + kWindowSeconds; };
    if (!inside(adjustedNow) && !inside(systemNow)) {
        base::Log::warn(
            TRACE_ZEQ_SIGNING,
            "Verify failed. Signature not in time window. Now %s Time %s off %llu (threshold %d)!",
            base::Time(static_cast<uint64_t>(adjustedNow) * 1000).calendarTimeText().c_str(),
            base::Time(signedAt * 1000).calendarTimeText().c_str(),
            static_cast<unsigned long long>(t - adjustedNow), kWindowSeconds);
        return OutsideWindow;
    }
    return Valid;
}

std::string HTTPZEQ::proxyCACertificatePath() {
    return ProxyCertificates::instance().caCertificatePath();
}

}  // namespace http
}  // namespace application
}  // namespace quorvex
