#include "Context.h"

namespace quorvex {
namespace containerlib {
namespace mp4parser {

MovieContext::~MovieContext() = default;
TrackContext::~TrackContext() = default;
MovieFragmentContext::~MovieFragmentContext() = default;
TrackFragmentContext::~TrackFragmentContext() = default;
TrackIndexContext::~TrackIndexContext() = default;
Context::~Context() = default;

bool Context::isSchemeSupported(uint32_t) {
    return false;
}
std::shared_ptr<MovieContext> Context::createMovieContext() {
    return std::make_shared<MovieContext>();
}
std::shared_ptr<TrackContext> Context::createTrackContext() {
    return std::make_shared<TrackContext>();
}
std::shared_ptr<MovieFragmentContext> Context::createMovieFragmentContext() {
    return std::make_shared<MovieFragmentContext>();
}
std::shared_ptr<TrackFragmentContext> Context::createTrackFragmentContext() {
    return std::make_shared<TrackFragmentContext>();
}
std::shared_ptr<TrackIndexContext> Context::createTrackIndexContext() {
    return std::make_shared<TrackIndexContext>();
}
void Context::onClearMovie() {}
void Context::onClearMovieFragment() {}
void Context::onClearTrackIndex() {}
int Context::onQuorvexHeader(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t) {
    return 0;
}
int Context::onProtectionSystemHeader(const std::vector<uint8_t>&, const std::vector<uint8_t>&) {
    return 0;
}
int Context::onMovieBoxBegin(uint64_t, uint64_t) {
    return 0;
}
int Context::onMovieBoxEnd(const std::shared_ptr<MovieContext>&) {
    return 0;
}
int Context::onTrackBoxBegin(uint64_t, uint64_t) {
    return 0;
}
int Context::onTrackBoxEnd(const std::shared_ptr<TrackContext>&) {
    return 0;
}
int Context::onMovieFragmentBoxBegin(uint64_t, uint64_t) {
    return 0;
}
int Context::onMovieFragmentBoxEnd(const std::shared_ptr<MovieFragmentContext>&) {
    return 0;
}
int Context::onTrackFragmentBoxBegin(uint64_t, uint64_t) {
    return 0;
}
int Context::onTrackFragmentBoxEnd(const std::shared_ptr<TrackFragmentContext>&) {
    return 0;
}
int Context::onTrackIndexBoxBegin(uint64_t, uint64_t) {
    return 0;
}
int Context::onTrackIndexBoxEnd(const std::shared_ptr<TrackIndexContext>&) {
    return 0;
}

void Context::movieBoxBegin(uint64_t startOffset, uint64_t boxSize) {
    if (movie) {
        status = 4;
        return;
    }
    movie = createMovieContext();
    status = onMovieBoxBegin(startOffset, boxSize);
}

void Context::movieBoxEnd() {
    status = onMovieBoxEnd(movie);
}

void Context::trackBoxBegin(uint64_t startOffset, uint64_t boxSize) {
    currentTrack = createTrackContext();
    tracks.push_back(currentTrack);
    status = onTrackBoxBegin(startOffset, boxSize);
}

void Context::trackBoxEnd() {
    status = onTrackBoxEnd(currentTrack);
    currentTrack.reset();
}

void Context::movieFragmentBoxBegin(uint64_t startOffset, uint64_t boxSize) {
    onClearMovieFragment();
    movieFragment.reset();
    currentTrackFragment.reset();
    trackFragments.clear();
    movieFragment = createMovieFragmentContext();
    movieFragment->startOffset = startOffset;
    movieFragment->nextDataOffset = startOffset;
    status = onMovieFragmentBoxBegin(startOffset, boxSize);
}

void Context::movieFragmentBoxEnd() {
    status = onMovieFragmentBoxEnd(movieFragment);
}

void Context::trackFragmentBoxBegin(uint64_t startOffset, uint64_t boxSize) {
    currentTrackFragment = createTrackFragmentContext();
    trackFragments.push_back(currentTrackFragment);
    status = onTrackFragmentBoxBegin(startOffset, boxSize);
}

void Context::trackFragmentBoxEnd() {
    status = onTrackFragmentBoxEnd(currentTrackFragment);
    if (movieFragment) movieFragment->nextDataOffset = currentTrackFragment->dataOffset;
    currentTrackFragment.reset();
}

void Context::trackIndexBoxBegin(uint64_t startOffset, uint64_t boxSize) {
    currentTrackIndex = createTrackIndexContext();
    trackIndexes.push_back(currentTrackIndex);
    status = onTrackIndexBoxBegin(startOffset, boxSize);
}

void Context::trackIndexBoxEnd() {
    status = onTrackIndexBoxEnd(currentTrackIndex);
    currentTrackIndex.reset();
}

void Context::quorvexHeader(uint64_t fileSize, uint64_t timescale, uint64_t duration,
                            uint64_t offsetToFirstMoof, uint64_t headerValue5) {
    status = onQuorvexHeader(fileSize, timescale, duration, offsetToFirstMoof, headerValue5);
}

void Context::protectionSystemHeader(const std::vector<uint8_t>& systemId, const std::vector<uint8_t>& data) {
    status = onProtectionSystemHeader(systemId, data);
}

std::shared_ptr<TrackContext> Context::findTrack(uint32_t trackId) const {
    for (const auto& track : tracks)
        if (track->trackId == trackId) return track;
    return nullptr;
}

void Context::reset() {
    status = 0;
    onClearMovie();
    movie.reset();
    currentTrack.reset();
    tracks.clear();
    onClearMovieFragment();
    movieFragment.reset();
    currentTrackFragment.reset();
    trackFragments.clear();
    onClearTrackIndex();
    currentTrackIndex.reset();
    trackIndexes.clear();
    defaultIsEncrypted = 0;
    defaultIvSize = 0;
}

}  // namespace mp4parser
}  // namespace containerlib
}  // namespace quorvex
