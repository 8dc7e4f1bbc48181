#ifndef QUORVEX_ASE_RANGE_H
#define QUORVEX_ASE_RANGE_H

#include <cstdint>
#include <vector>

namespace quorvex {
namespace ase {

// An interval of the engine. The media-file reader's range sets use it as
// the half-open byte interval [start, end); an empty range takes part in no
// merge, subtraction or overlap.
template <typename T>
struct Range {
    Range() = default;
    Range(T s, T e) : empty(false), start(s), end(e) {}
    bool operator==(const Range& other) const {
        return empty == other.empty && start == other.start && end == other.end;
    }

    bool empty = true;
    T start = 0;
    T end = 0;
};

typedef Range<int64_t> ByteInterval;
// Sorted by start; no two members overlap or touch.
typedef std::vector<ByteInterval> RangeSet;

// Inserts r, merging it with every member it overlaps or touches.
void insertRange(RangeSet& set, const ByteInterval& r);
// The parts of a outside b: none, one or two ranges.
std::vector<ByteInterval> rangeDifference(const ByteInterval& a, const ByteInterval& b);
// Removes r from every member it overlaps.
void subtractRange(RangeSet& set, const ByteInterval& r);
// A copy of a with every member of b removed.
RangeSet subtractRanges(const RangeSet& a, const RangeSet& b);

}  // namespace ase
}  // namespace quorvex

#endif
