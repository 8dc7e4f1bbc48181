// Reads arbitrary decrypted authorisation data as an answer's payload holds
// it and builds the streaming manifest under limits taken from the input's
// first bytes. An answer that reads and has video tracks must write a stored
// form that reads back to the same text, and its manifest must keep its orders: streams by
// bitrate, every URL on a server of the manifest.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "AnswerArchive.h"
#include "ArchiveFactory.h"
#include "AuthorizationResponse.h"
#include "Manifest.h"
#include "ZelpRequest.h"

using namespace quorvex;

namespace {

zelp::AuthorizationResult::AuthorizationData& dataOf(zelp::AuthorizationResponse& response) {
    return std::static_pointer_cast<zelp::AuthorizationResult>(response.getResult())
        ->payload.authorizationData;
}

std::string written(const zelp::AuthorizationResult::AuthorizationData& data) {
    const auto out = archiving::ArchiveFactory::createXmlOutputArchive("");
    out->writeRecord(data);
    return out->getBuffer();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size < 2) return 0;
    zelp::AuthorizationResponse::StreamLimits limits;
    limits.playbackType = bytes[0] % 4;
    if (bytes[1] & 1) limits.maxWidth = 1920, limits.maxHeight = 1080;
    if (bytes[1] & 2) limits.minAudioBitrate = 64, limits.maxAudioBitrate = 640;
    const std::string text(reinterpret_cast<const char*>(bytes + 2), size - 2);

    zelp::AuthorizationResponse response(zelp::zelpNamespacePrefix(), nullptr);
    auto& data = dataOf(response);
    // As the answer's payload is read: counted first, then read.
    if (!zelp::AnswerArchive::open(zelp::zelpNamespacePrefix(), text)->readRecord(data)) return 0;

    // The stored form writes every list, also an empty one, and an empty
    // video track list does not read: an answer without video tracks (which
    // can make no manifest) is the one that does not come back.
    const std::string stored = written(data);
    zelp::AuthorizationResponse again("", nullptr);
    const bool back = archiving::ArchiveFactory::createXmlInputArchive("", stored)->readRecord(dataOf(again));
    if (back != !data.videoTracks->empty() || (back && written(dataOf(again)) != stored)) __builtin_trap();

    std::shared_ptr<ase::Manifest> manifest;
    const bool built =
        zelp::AuthorizationResponse::createManifest(response, response.getMovieId(), limits, manifest).ok();
    if (!manifest) __builtin_trap();
    for (const auto& track : manifest->tracks) {
        // Streams are sorted once the whole manifest is built.
        for (size_t i = 1; built && i < track->streams.size(); ++i)
            if (track->streams[i]->nominalBitrate < track->streams[i - 1]->nominalBitrate) __builtin_trap();
        for (const auto& stream : track->streams)
            for (const auto& url : stream->urls)
                if (!manifest->servers.count(url->serverId)) __builtin_trap();
    }
    return 0;
}
