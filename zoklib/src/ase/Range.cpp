#include "Range.h"

#include <algorithm>

namespace quorvex {
namespace ase {

namespace {
bool overlapOrTouch(const ByteInterval& a, const ByteInterval& b) {
    return !a.empty && !b.empty && !(a.end < b.start || b.end < a.start);
}
bool overlap(const ByteInterval& a, const ByteInterval& b) {
    return !a.empty && !b.empty && a.start < b.end && b.start < a.end;
}
void unite(ByteInterval& into, const ByteInterval& other) {
    into.start = std::min(into.start, other.start);
    into.end = std::max(into.end, other.end);
}
}  // namespace

void insertRange(RangeSet& set, const ByteInterval& r) {
    if (r.empty) return;
    size_t at = 0;
    while (at < set.size() && set[at].start < r.start) ++at;
    if (at > 0 && overlapOrTouch(set[at - 1], r)) {
        --at;
        unite(set[at], r);
    } else {
        set.insert(set.begin() + at, r);
    }
    while (at + 1 < set.size() && overlapOrTouch(set[at], set[at + 1])) {
        unite(set[at], set[at + 1]);
        set.erase(set.begin() + at + 1);
    }
}

std::vector<ByteInterval> rangeDifference(const ByteInterval& a, const ByteInterval& b) {
    if (!overlap(a, b)) return {a};
    std::vector<ByteInterval> parts;
    if (a.start < b.start) parts.emplace_back(a.start, b.start);
    if (b.end < a.end) parts.emplace_back(b.end, a.end);
    return parts;
}

void subtractRange(RangeSet& set, const ByteInterval& r) {
    for (size_t i = 0; i < set.size();) {
        if (!overlap(set[i], r)) {
            ++i;
            continue;
        }
        const std::vector<ByteInterval> parts = rangeDifference(set[i], r);
        set.erase(set.begin() + i);
        set.insert(set.begin() + i, parts.begin(), parts.end());
        i += parts.size();
    }
}

RangeSet subtractRanges(const RangeSet& a, const RangeSet& b) {
    RangeSet result = a;
    for (const ByteInterval& r : b) subtractRange(result, r);
    return result;
}

}  // namespace ase
}  // namespace quorvex
