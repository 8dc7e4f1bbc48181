#ifndef QUORVEX_MEDIACONTROL_TESTS_SUBTITLEEXPECTATION_H
#define QUORVEX_MEDIACONTROL_TESTS_SUBTITLEEXPECTATION_H

#include <cstdint>
#include <string>
#include <vector>

#include "Variant.h"

namespace quorvex {
namespace test {

// One timed entry as python reads the document.
struct ExpectedEntry {
    int32_t id;
    int64_t begin;
    int64_t end;
    std::string text;
};

// The entries of one document's record in the subtitles.json that
// tests/media/mktitle.py --subtitles writes.
inline std::vector<ExpectedEntry> expectedEntries(const base::Variant& record) {
    std::vector<ExpectedEntry> entries;
    for (const base::Variant& e : record["entries"].array())
        entries.push_back({static_cast<int32_t>(e["id"].integerValue()), e["begin"].integerValue(),
                           e["end"].integerValue(), e["text"].stringValue()});
    return entries;
}

// What the screen must be told of python's entries (in document order, not
// overlapping) as the presentation time is reported and moved: an entry is
// shown by the first reported time in [begin, end) and removed by the first
// one at or past its end; entries that a reported time has already passed
// go by unseen; a move removes what is shown and starts over from the new
// time. The subtitle events media control's listeners hear must be these
// steps, whatever the layer that hears them.
class ExpectedPresentation {
public:
    struct Step {
        bool show;
        ExpectedEntry entry;
    };

    explicit ExpectedPresentation(std::vector<ExpectedEntry> entries) : m_entries(std::move(entries)) {}

    // A presentation time reported by the player.
    void at(int64_t ms) {
        if (m_shown) {
            if (ms < m_entries[m_next].end) return;
            m_steps.push_back({false, m_entries[m_next++]});
            m_shown = false;
        }
        while (m_next < m_entries.size() && m_entries[m_next].end <= ms) ++m_next;
        if (m_next < m_entries.size() && m_entries[m_next].begin <= ms) {
            m_steps.push_back({true, m_entries[m_next]});
            m_shown = true;
        }
    }
    // The position moved to ms (play, skip).
    void seek(int64_t ms) {
        if (m_shown) m_steps.push_back({false, m_entries[m_next]});
        m_shown = false;
        m_next = 0;
        at(ms);
    }
    // The steps since the last call.
    std::vector<Step> take() {
        std::vector<Step> steps;
        steps.swap(m_steps);
        return steps;
    }

private:
    std::vector<ExpectedEntry> m_entries;
    size_t m_next = 0;
    bool m_shown = false;
    std::vector<Step> m_steps;
};

}  // namespace test
}  // namespace quorvex

#endif
