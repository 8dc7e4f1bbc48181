#ifndef QUORVEX_ASE_ISTREAMINFO_H
#define QUORVEX_ASE_ISTREAMINFO_H

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "TimeValue.h"

namespace quorvex {
namespace ase {

class IStreamingLocationSet;

// A position in a list that a view owns: a weak reference to the owner and a
// signed index. Any index outside the list is the end position; the owner's
// equality operation treats all of them as equal.
template <class Owner>
struct ListIterator {
    std::weak_ptr<const Owner> owner;
    int32_t index = -1;
};

// A fragment of a stream's index: its duration and size in bytes; a zero
// duration out of range.
struct StreamFragmentInfo {
    TimeValue duration = TimeValue::ZERO;
    uint32_t size = 0;
};

// What the stream selector reads of one stream of a track.
class IStreamInfo {
public:
    typedef ListIterator<IStreamInfo> FragmentIterator;
    // A rate in bit/s and the buffering time it needs.
    typedef std::vector<std::pair<uint32_t, TimeValue>> RateBufferPairs;

    virtual ~IStreamInfo() = default;
    // The identifier the track's request operation takes.
    virtual uint32_t getStreamId() const = 0;
    // True while the fragment list is missing or empty.
    virtual bool hasNoFragmentIndex() const = 0;
    // The stream's location set from the location selector (silent
    // selection); 0, or its negative code (-350..-300: selection failed).
    virtual int32_t getLocationSet(std::shared_ptr<IStreamingLocationSet>& set) = 0;
    // Start of the next fragment to request; zero without a fragment index.
    virtual TimeValue getNextFragmentTime() const = 0;
    virtual RateBufferPairs getRateBufferPairs() const = 0;
    // Nominal bitrate in kbit/s.
    virtual uint32_t getNominalBitrate() const = 0;
    // False when the application's bitrate restriction excludes the stream.
    virtual bool isEnabled() const = 0;
    virtual FragmentIterator fragmentsBegin() const = 0;
    virtual FragmentIterator fragmentsEnd() const = 0;
    virtual void nextFragment(FragmentIterator& it) const = 0;
    virtual StreamFragmentInfo fragmentAt(const FragmentIterator& it) const = 0;
    virtual bool fragmentIteratorsEqual(const FragmentIterator& a, const FragmentIterator& b) const = 0;
};

}  // namespace ase
}  // namespace quorvex

#endif
