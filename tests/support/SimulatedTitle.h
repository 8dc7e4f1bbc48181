#ifndef QUORVEX_TESTS_SIMULATEDTITLE_H
#define QUORVEX_TESTS_SIMULATEDTITLE_H

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "IStreamInfo.h"
#include "ITrackBufferInfo.h"
#include "ITrackInfo.h"

namespace quorvex {
namespace test {

// In-memory views of a presentation's tracks, streams and buffers, as the
// stream selector reads them: for its tests and for the simulated player.
// No lock; one thread at a time.

struct SimFragment {
    uint32_t durationMs;
    uint32_t size;
};

class SimStream : public ase::IStreamInfo, public std::enable_shared_from_this<SimStream> {
public:
    typedef std::function<int32_t(std::shared_ptr<ase::IStreamingLocationSet>&)> LocationSource;

    SimStream(uint32_t id, uint32_t nominalBitrate, std::vector<SimFragment> fragments)
        : id(id), nominalBitrate(nominalBitrate), fragments(std::move(fragments)) {}

    uint32_t getStreamId() const override { return id; }
    bool hasNoFragmentIndex() const override { return fragments.empty(); }
    int32_t getLocationSet(std::shared_ptr<ase::IStreamingLocationSet>& set) override {
        return locationSource ? locationSource(set) : 0;
    }
    ase::TimeValue getNextFragmentTime() const override {
        return fragments.empty() ? ase::TimeValue::ZERO : ase::TimeValue(nextFragmentMs, 1000);
    }
    RateBufferPairs getRateBufferPairs() const override { return pairs; }
    uint32_t getNominalBitrate() const override { return nominalBitrate; }
    bool isEnabled() const override { return enabled; }
    FragmentIterator fragmentsBegin() const override { return at(0); }
    FragmentIterator fragmentsEnd() const override { return at(static_cast<int32_t>(fragments.size())); }
    void nextFragment(FragmentIterator& it) const override { ++it.index; }
    ase::StreamFragmentInfo fragmentAt(const FragmentIterator& it) const override {
        ase::StreamFragmentInfo info;
        if (inRange(it.index)) {
            info.duration = ase::TimeValue(fragments[it.index].durationMs, 1000);
            info.size = fragments[it.index].size;
        }
        return info;
    }
    bool fragmentIteratorsEqual(const FragmentIterator& a, const FragmentIterator& b) const override {
        return a.index == b.index || (!inRange(a.index) && !inRange(b.index));
    }

    uint32_t id;
    uint32_t nominalBitrate;
    std::vector<SimFragment> fragments;
    RateBufferPairs pairs;
    bool enabled = true;
    uint64_t nextFragmentMs = 0;
    LocationSource locationSource;

private:
    bool inRange(int32_t index) const { return index >= 0 && index < static_cast<int32_t>(fragments.size()); }
    FragmentIterator at(int32_t index) const { return FragmentIterator{shared_from_this(), index}; }
};

class SimTrack : public ase::ITrackInfo, public std::enable_shared_from_this<SimTrack> {
public:
    SimTrack(uint32_t id, ase::MediaType type) : id(id), type(type) {}

    uint32_t getTrackId() const override { return id; }
    ase::MediaType getMediaType() const override { return type; }
    StreamIterator streamsBegin() const override { return at(streams.empty() ? -1 : 0); }
    StreamIterator streamsEnd() const override { return at(static_cast<int32_t>(streams.size())); }
    StreamIterator currentStream() const override { return at(current); }
    bool isEndOfTrack() const override { return endOfTrack; }
    void nextStream(StreamIterator& it) const override {
        do ++it.index;
        while (inRange(it.index) && !streams[it.index]->isEnabled());
    }
    void previousStream(StreamIterator& it) const override {
        do --it.index;
        while (inRange(it.index) && !streams[it.index]->isEnabled());
    }
    std::shared_ptr<ase::IStreamInfo> streamAt(const StreamIterator& it) const override {
        return inRange(it.index) ? streams[it.index] : nullptr;
    }
    bool streamIteratorsEqual(const StreamIterator& a, const StreamIterator& b) const override {
        return a.index == b.index || (!inRange(a.index) && !inRange(b.index));
    }
    bool hasNextStream(const StreamIterator& it) const override {
        StreamIterator next = it;
        nextStream(next);
        return inRange(next.index);
    }
    bool hasPreviousStream(const StreamIterator& it) const override {
        StreamIterator previous = it;
        previousStream(previous);
        return inRange(previous.index);
    }

    // The index of the stream with the id, -1 when none.
    int32_t indexOf(uint32_t streamId) const {
        for (size_t i = 0; i < streams.size(); ++i)
            if (streams[i]->getStreamId() == streamId) return static_cast<int32_t>(i);
        return -1;
    }

    uint32_t id;
    ase::MediaType type;
    std::vector<std::shared_ptr<SimStream>> streams;
    int32_t current = -1;
    bool endOfTrack = false;

private:
    bool inRange(int32_t index) const { return index >= 0 && index < static_cast<int32_t>(streams.size()); }
    StreamIterator at(int32_t index) const { return StreamIterator{shared_from_this(), index}; }
};

struct SimBufferedFragment {
    uint32_t durationMs;
    uint32_t size;
    uint32_t received;
};

class SimTrackBuffer : public ase::ITrackBufferInfo, public std::enable_shared_from_this<SimTrackBuffer> {
public:
    SimTrackBuffer(uint32_t trackId, ase::MediaType type) : trackId(trackId), type(type) {}

    uint32_t getTrackId() const override { return trackId; }
    ase::MediaType getMediaType() const override { return type; }
    ase::TimeValue getStartTime() const override {
        return fragments.empty() ? ase::TimeValue::INVALID : ase::TimeValue(startMs, 1000);
    }
    bool isEmpty() const override { return fragments.empty(); }
    FragmentIterator fragmentsBegin() const override { return at(0); }
    FragmentIterator fragmentsEnd() const override { return at(static_cast<int32_t>(fragments.size())); }
    void nextFragment(FragmentIterator& it) const override { ++it.index; }
    void previousFragment(FragmentIterator& it) const override { --it.index; }
    ase::BufferedFragmentInfo fragmentAt(const FragmentIterator& it) const override {
        ase::BufferedFragmentInfo info;
        if (inRange(it.index)) {
            info.duration = ase::TimeValue(fragments[it.index].durationMs, 1000);
            info.size = fragments[it.index].size;
            info.received = fragments[it.index].received;
        }
        return info;
    }
    bool fragmentIteratorsEqual(const FragmentIterator& a, const FragmentIterator& b) const override {
        return a.index == b.index || (!inRange(a.index) && !inRange(b.index));
    }

    // Media time at which the buffered fragments end, ms.
    uint64_t endMs() const {
        uint64_t end = startMs;
        for (const auto& fragment : fragments) end += fragment.durationMs;
        return end;
    }

    uint32_t trackId;
    ase::MediaType type;
    uint64_t startMs = 0;
    std::vector<SimBufferedFragment> fragments;

private:
    bool inRange(int32_t index) const { return index >= 0 && index < static_cast<int32_t>(fragments.size()); }
    FragmentIterator at(int32_t index) const { return FragmentIterator{shared_from_this(), index}; }
};

}  // namespace test
}  // namespace quorvex

#endif
