#ifndef QUORVEX_ASE_HTTPATTEMPTRECORD_H
#define QUORVEX_ASE_HTTPATTEMPTRECORD_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "AseUrl.h"
#include "BwEntry.h"
#include "Manifest.h"
#include "MicroTime.h"

namespace quorvex {
namespace ase {

// What one HTTP request of the streaming engine did, as the engine hands it
// to its transport reporter once the request is over.
struct HttpAttemptRecord {
    // The manifest's URL the request was made for; may be empty.
    std::shared_ptr<const ManifestUrl> manifestUrl;
    int32_t connectionId = -1;
    // The URL actually requested (after redirects, the last one).
    net::AseUrl url;
    // Requested bytes, both inclusive; a last byte below 1 (or -1) is an
    // open range.
    int64_t firstByte = -1;
    int64_t lastByte = -2;
    // Other requests were in flight on the connection when this one went out,
    // so its timing counts from the response rather than the request.
    bool responseTimed = false;
    net::MicroTime requestTime;
    // Stays 0 until the first bytes of the response arrive.
    net::MicroTime responseTime;
    net::MicroTime completionTime;
    int32_t bodyBytes = 0;
    uint32_t headerBytes = 0;
    // 0 or less when no status arrived.
    int32_t httpStatus = -1;
    std::string redirectLocation;
    // The streaming engine's error code, 0 = none.
    int32_t aseErrorCode = 0;
    std::vector<BwEntry> throughput;
    // name=value; pairs as the server sent them, possibly empty; at most
    // 1 KiB, control bytes removed (see sanitizeTcpInfo).
    std::string serverTcpInfo;
    // Width of the bins of new throughput runs.
    uint32_t binWidthMs = 1000;

    bool openEnded() const { return firstByte >= 0 && lastByte < 0; }
    // One report of the request trace: header bytes only move the times,
    // body bytes go into the runs; a run closed no more than 9 ms earlier is
    // re-opened, a later sample starts a new run. last finishes the attempt.
    void recordBytes(const net::MicroTime& t, uint32_t n, bool isHeader, bool isLast);
    // Closes the newest run; completionTime = its end, or t without runs.
    void finish(const net::MicroTime& t);
    void closeCurrentRun(const net::MicroTime& t);
};

// The "X-TCP-Info" text as the engine keeps it: control bytes dropped, cut
// to 1024 bytes, so a peer cannot flood or garble the reports.
std::string sanitizeTcpInfo(const std::string& text);

}  // namespace ase
}  // namespace quorvex

#endif
