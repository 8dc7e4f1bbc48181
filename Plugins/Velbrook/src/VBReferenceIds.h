#ifndef VELBROOK_VBREFERENCEIDS_H
#define VELBROOK_VBREFERENCEIDS_H

#include <cstdint>
#include <functional>

namespace W {

// Reference ids of requests: 1 to 10,000,000, then 1 again. After the wrap
// an id still naming a live request is passed over, so that two live
// requests never share one. Not locked: its owner's lock guards it.
class VBReferenceIds {
public:
    static const uint64_t kLast = 10000000;

    // The counter starts after last (0: the first id is 1).
    explicit VBReferenceIds(uint64_t last = 0) : m_counter(last) {}
    // The next id for which inUse is false; 0 when every id is in use.
    uint64_t next(const std::function<bool(uint64_t)>& inUse);

private:
    uint64_t m_counter;
};

}  // namespace W

#endif
