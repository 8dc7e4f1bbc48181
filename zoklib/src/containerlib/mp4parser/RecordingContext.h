#ifndef QUORVEX_MP4PARSER_RECORDINGCONTEXT_H
#define QUORVEX_MP4PARSER_RECORDINGCONTEXT_H

#include <algorithm>
#include <string>
#include <vector>

#include "Context.h"

namespace quorvex {
namespace containerlib {
namespace mp4parser {

// A parse context that writes what the parse hands it as text, one record a
// line (tracks, parameter sets, sample tables, fragments with their samples
// and encryption entries), as mp4dump shows them and the tests compare them.
// It takes the default encryption values of the "cenc" and "piff" schemes.
class RecordingContext : public Context {
public:
    bool isSchemeSupported(uint32_t scheme) override;
    int onQuorvexHeader(uint64_t fileSize, uint64_t timescale, uint64_t duration, uint64_t first,
                        uint64_t value5) override;
    int onProtectionSystemHeader(const std::vector<uint8_t>& systemId,
                                 const std::vector<uint8_t>& data) override;
    int onTrackBoxEnd(const std::shared_ptr<TrackContext>& track) override;
    int onMovieFragmentBoxBegin(uint64_t startOffset, uint64_t boxSize) override;
    int onTrackFragmentBoxEnd(const std::shared_ptr<TrackFragmentContext>& fragment) override;

    // The movie's lines (sorted: their order differs by box order) followed
    // by the fragments' lines in file order.
    std::vector<std::string> lines() const;

    std::vector<std::string> movieLines;
    std::vector<std::string> fragmentLines;
    std::vector<std::shared_ptr<TrackFragmentContext>> allTrackFragments;
};

// "----" for 0.
std::string fourCCText(uint32_t code);
std::string hexText(const std::vector<uint8_t>& bytes);

}  // namespace mp4parser
}  // namespace containerlib
}  // namespace quorvex

#endif
