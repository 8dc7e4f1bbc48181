#include "HttpAttemptRecord.h"

namespace quorvex {
namespace ase {

namespace {

// A closed run takes bytes that follow its end within this many ms.
const int64_t kReopenGapMs = 9;

}  // namespace

void HttpAttemptRecord::recordBytes(const net::MicroTime& t, uint32_t n, bool isHeader, bool isLast) {
    if (responseTime == net::MicroTime::ZERO) responseTime = t;
    if (throughput.empty()) {
        throughput.emplace_back();
        throughput.back().intervalMs = binWidthMs;
    } else if (throughput.back().isClosed() && throughput.back().end < t) {
        const int64_t gapMs = t.microseconds() / 1000 - throughput.back().end.microseconds() / 1000;
        if (gapMs <= kReopenGapMs) {
            throughput.back().flags &= ~BwEntry::CLOSED;
        } else {
            throughput.emplace_back();
            throughput.back().intervalMs = binWidthMs;
        }
    }
    BwEntry& run = throughput.back();
    if (isHeader) {
        run.addBytes(t, 0);
        headerBytes += n;
    } else {
        run.addBytes(t, n);
        bodyBytes += static_cast<int32_t>(n);
    }
    if (isLast) finish(t);
}

void HttpAttemptRecord::finish(const net::MicroTime& t) {
    if (throughput.empty()) {
        completionTime = t;
        return;
    }
    closeCurrentRun(t);
    completionTime = throughput.back().end;
}

void HttpAttemptRecord::closeCurrentRun(const net::MicroTime& t) {
    if (!throughput.empty() && !throughput.back().isClosed()) throughput.back().close(t);
}

std::string sanitizeTcpInfo(const std::string& text) {
    const size_t kMaxBytes = 1024;
    std::string kept;
    for (unsigned char c : text) {
        if (kept.size() == kMaxBytes) break;
        if (c < 0x20 || c == 0x7F) continue;
        kept.push_back(static_cast<char>(c));
    }
    return kept;
}

}  // namespace ase
}  // namespace quorvex
