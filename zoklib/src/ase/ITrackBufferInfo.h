#ifndef QUORVEX_ASE_ITRACKBUFFERINFO_H
#define QUORVEX_ASE_ITRACKBUFFERINFO_H

#include <cstdint>

#include "IStreamInfo.h"
#include "MediaType.h"
#include "TimeValue.h"

namespace quorvex {
namespace ase {

// A downloaded fragment waiting in a track's queue; zero duration and counts
// out of range.
struct BufferedFragmentInfo {
    TimeValue duration = TimeValue::ZERO;
    uint32_t size = 0;
    uint32_t received = 0;
    uint32_t third = 0;
};

// A view of a track's queue of downloaded fragments.
class ITrackBufferInfo {
public:
    typedef ListIterator<ITrackBufferInfo> FragmentIterator;

    virtual ~ITrackBufferInfo() = default;
    virtual uint32_t getTrackId() const = 0;
    virtual MediaType getMediaType() const = 0;
    // Start of the first buffered fragment; TimeValue::INVALID (-1 ticks)
    // when the queue is empty.
    virtual TimeValue getStartTime() const = 0;
    virtual bool isEmpty() const = 0;
    virtual FragmentIterator fragmentsBegin() const = 0;
    virtual FragmentIterator fragmentsEnd() const = 0;
    virtual void nextFragment(FragmentIterator& it) const = 0;
    virtual void previousFragment(FragmentIterator& it) const = 0;
    virtual BufferedFragmentInfo fragmentAt(const FragmentIterator& it) const = 0;
    virtual bool fragmentIteratorsEqual(const FragmentIterator& a, const FragmentIterator& b) const = 0;
};

}  // namespace ase
}  // namespace quorvex

#endif
