#include "VBReferenceIds.h"

namespace W {

uint64_t VBReferenceIds::next(const std::function<bool(uint64_t)>& inUse) {
    for (uint64_t tried = 0; tried < kLast; ++tried) {
        m_counter = m_counter < kLast ? m_counter + 1 : 1;
        if (!inUse(m_counter)) return m_counter;
    }
    return 0;
}

}  // namespace W
