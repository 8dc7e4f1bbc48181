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
    // The attempt is reported from its response time.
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
    // name=value; pairs as the server sent them, possibly empty.
    std::string serverTcpInfo;
};

}  // namespace ase
}  // namespace quorvex

#endif
