#ifndef QUORVEX_ZELP_ANSWERARCHIVE_H
#define QUORVEX_ZELP_ANSWERARCHIVE_H

#include <cstddef>
#include <memory>
#include <string>

#include "Archive.h"

namespace quorvex {
namespace zelp {

// The XML texts of the control server's answers (the envelope, and the
// inner text of each payload) as input archives. The archive's tree costs
// some 190 bytes an element, so before it is built one pass of expat's
// handlers counts what the text holds and stops at the first bound passed:
// kMaxNodes elements and attributes, the parser's nesting bound, and no more
// character data than the text has bytes (what only entities could add).
// Far above the service's answers (an authorisation for one title holds a
// few thousand elements), and it keeps the tree within some tens of MB
// whatever the answer's size.
class AnswerArchive {
public:
    static constexpr size_t kMaxNodes = 100000;

    // The archive of the text; one that reads nothing when the text passes
    // a bound (logged, with the bound) or is not well-formed.
    static std::shared_ptr<archiving::InputArchive> open(const std::string& namespacePrefix,
                                                         const std::string& xml);
};

}  // namespace zelp
}  // namespace quorvex

#endif
