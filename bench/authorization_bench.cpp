// Reading a large authorisation answer and building its streaming manifest,
// against expat alone on the same decrypted XML in the same run (the floor:
// expat with handlers that do nothing). The answer has 50 CDNs over 5
// locations and, at scale 1, 20 video tracks of 10 downloadables with 5 URLs
// each, 4 audio tracks and 3 timed-text tracks; scales 1, 2, 5 and 10
// multiply the tracks, to show the cost grows linearly.
//
//   authorization_bench [rounds]
#include <expat.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ArchiveFactory.h"
#include "AuthorizationResponse.h"
#include "BenchTiming.h"
#include "Manifest.h"
#include "ZelpRequest.h"

using namespace quorvex;

namespace {

void XMLCALL noStart(void*, const XML_Char*, const XML_Char**) {}
void XMLCALL noEnd(void*, const XML_Char*) {}
void XMLCALL noText(void*, const XML_Char*, int) {}

bool expatParse(const std::string& text) {
    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_SetElementHandler(parser, noStart, noEnd);
    XML_SetCharacterDataHandler(parser, noText);
    const bool ok = XML_Parse(parser, text.data(), static_cast<int>(text.size()), XML_TRUE) == XML_STATUS_OK;
    XML_ParserFree(parser);
    return ok;
}

std::string e(const std::string& name, const std::string& content) {
    return "<zelp:" + name + ">" + content + "</zelp:" + name + ">";
}
std::string n(const std::string& name, unsigned value) {
    return e(name, std::to_string(value));
}

std::string urls(unsigned seed) {
    std::string out;
    for (unsigned u = 0; u < 5; ++u) {
        const unsigned cdn = (seed * 7 + u * 11) % 50;
        out += e("downloadurl", n("expiration", 0) + n("cdnid", cdn) +
                                    e("url", "http://cdn" + std::to_string(cdn) + ".example/range/" +
                                                 std::to_string(seed) + "?o=" + std::to_string(u)));
    }
    return e("downloadurls", out);
}

std::string language() {
    return e("language", e("displayname", e("bcp47", "en") + e("text", "English")) + e("bcp47", "en-US") +
                             e("iso639-1", "en") + e("iso639-2", "eng"));
}

std::string answer(unsigned scale) {
    std::string cdns, locations, video, audio, text;
    for (unsigned l = 0; l < 5; ++l)
        locations += e("location", e("locationid", "L" + std::to_string(l)) + n("rank", l % 3) +
                                       n("level", l % 2) + n("weight", 10));
    for (unsigned c = 0; c < 50; ++c)
        cdns += e("cdn", e("name", "cdn" + std::to_string(c)) + n("cdnid", c) +
                             e("locationid", "L" + std::to_string(c % 5)) + e("cdnType", "open") +
                             n("rank", c % 7));
    unsigned seed = 0;
    for (unsigned t = 0; t < 20 * scale; ++t) {
        std::string downloadables;
        for (unsigned d = 0; d < 10; ++d, ++seed)
            downloadables +=
                e("videodownloadable", e("downloadableid", "v" + std::to_string(seed)) + n("size", 1000000) +
                                           urls(seed) + n("bitrate", 5000 - d * 400) +
                                           e("videoprofile", "playready-h264mpl40-dash") +
                                           e("resolution", n("width", 1920) + n("height", 1080)) +
                                           e("pixelaspect", n("width", 1) + n("height", 1)) + "<zelp:hd/>");
        video += e("videotrack", e("videodownloadables", downloadables) + "<zelp:burnedinsubtitles/>");
    }
    for (unsigned t = 0; t < 4 * scale; ++t) {
        std::string downloadables;
        for (unsigned d = 0; d < 4; ++d, ++seed)
            downloadables +=
                e("audiodownloadable", e("downloadableid", "a" + std::to_string(seed)) + n("size", 1000) +
                                           urls(seed) + n("bitrate", 384 - d * 64) +
                                           e("audioprofile", "heaac-2-dash"));
        audio += e("audiotrack", e("audiotrackid", "A" + std::to_string(t)) + language() +
                                     e("channels", "2.0") + e("audiodownloadables", downloadables));
    }
    for (unsigned t = 0; t < 3 * scale; ++t, ++seed)
        text +=
            e("timedtexttrack",
              e("timedtexttrackid", "T" + std::to_string(t)) + e("timedtexttype", "subtitles") + language() +
                  e("timedtextdownloadables",
                    e("timedtextdownloadable",
                      e("downloadableid", "t" + std::to_string(seed)) + n("size", 10) + urls(seed) +
                          e("timedtextprofile", "dfxp-ls-sdh") +
                          e("hashes", e("hash", e("hashalgorithm", "md5") + e("hashvalue", "00ff"))))));
    return "<zelp:authorizationdata movie_id=\"80001\">" + e("mticket", "MT") + n("runtime", 5400) +
           e("cdns", cdns) + e("locations", locations) + e("videotracks", video) +
           e("audiogroups",
             e("audiogroup", e("audiotype", e("audiotypeid", "primary") +
                                                e("displayname", e("bcp47", "en") + e("text", "P"))) +
                                 e("audiotracks", audio))) +
           e("timedtexttracks", text) + "</zelp:authorizationdata>";
}

// Reads the data and builds the manifest; the number of streams built.
size_t readAndBuild(const std::string& xml) {
    zelp::AuthorizationResponse response(zelp::zelpNamespacePrefix(), nullptr);
    auto& data =
        std::static_pointer_cast<zelp::AuthorizationResult>(response.getResult())->payload.authorizationData;
    if (!archiving::ArchiveFactory::createXmlInputArchive(zelp::zelpNamespacePrefix(), xml)->readRecord(data))
        return 0;
    std::shared_ptr<ase::Manifest> manifest;
    if (!zelp::AuthorizationResponse::createManifest(response, data.movieId,
                                                     zelp::AuthorizationResponse::StreamLimits(), manifest)
             .ok())
        return 0;
    size_t streams = 0;
    for (const auto& track : manifest->tracks) streams += track->streams.size();
    return streams;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? atoi(argv[1]) : 5;
    // The wire form declares the prefix; expat sees the same bytes with the
    // declaration our reader does not need.
    std::printf("%-6s %10s %8s %12s %12s %7s %12s\n", "scale", "bytes", "streams", "expat ms", "ours ms",
                "ratio", "ours ns/B");
    // A smoke run reads the smallest answer.
    for (unsigned scale : bench::smokeOr<std::vector<unsigned>>({1u, 2u, 5u, 10u}, {1u})) {
        const std::string xml = answer(scale);
        std::string declared = xml;
        declared.insert(declared.find(' '), " xmlns:zelp=\"urn:zelp\"");
        const size_t streams = readAndBuild(xml);
        if (streams == 0 || !expatParse(declared)) {
            std::printf("scale %u: the answer did not read\n", scale);
            return 1;
        }
        const long runs = 10 / static_cast<long>(scale) + 1;
        const double expat = bestNsPerRun(
            runs, [&] { expatParse(declared); }, rounds);
        const double ours = bestNsPerRun(
            runs, [&] { readAndBuild(xml); }, rounds);
        std::printf("%-6u %10zu %8zu %12.2f %12.2f %7.2f %12.1f\n", scale, xml.size(), streams, expat / 1e6,
                    ours / 1e6, ours / expat, ours / static_cast<double>(xml.size()));
    }
    return 0;
}
