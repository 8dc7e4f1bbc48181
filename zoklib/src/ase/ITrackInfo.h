#ifndef QUORVEX_ASE_ITRACKINFO_H
#define QUORVEX_ASE_ITRACKINFO_H

#include <cstdint>
#include <memory>

#include "IStreamInfo.h"
#include "MediaType.h"

namespace quorvex {
namespace ase {

// What the stream selector reads of a track and its streams.
class ITrackInfo {
public:
    typedef ListIterator<ITrackInfo> StreamIterator;

    virtual ~ITrackInfo() = default;
    // The identifier by which the presentation addresses the track.
    virtual uint32_t getTrackId() const = 0;
    virtual MediaType getMediaType() const = 0;
    // At stream 0; -1 when the track has no streams.
    virtual StreamIterator streamsBegin() const = 0;
    // At index = stream count.
    virtual StreamIterator streamsEnd() const = 0;
    // At the current stream; -1 before one was chosen.
    virtual StreamIterator currentStream() const = 0;
    // True once the track's last fragment was requested.
    virtual bool isEndOfTrack() const = 0;
    // Move to the next or previous enabled stream, past the end or to -1 when
    // there is none.
    virtual void nextStream(StreamIterator& it) const = 0;
    virtual void previousStream(StreamIterator& it) const = 0;
    // Empty out of range.
    virtual std::shared_ptr<IStreamInfo> streamAt(const StreamIterator& it) const = 0;
    virtual bool streamIteratorsEqual(const StreamIterator& a, const StreamIterator& b) const = 0;
    // An enabled stream after (before) it exists and, without seamless
    // switching, has the same picture size.
    virtual bool hasNextStream(const StreamIterator& it) const = 0;
    virtual bool hasPreviousStream(const StreamIterator& it) const = 0;
};

}  // namespace ase
}  // namespace quorvex

#endif
