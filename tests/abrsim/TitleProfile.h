#ifndef QUORVEX_TESTS_TITLEPROFILE_H
#define QUORVEX_TESTS_TITLEPROFILE_H

#include <string>

#include "AbrPlayer.h"

namespace quorvex {
namespace test {

// Gives `title` the fragment durations and relative fragment sizes of one of
// the test titles (tests/media/mktitle.py), read through the engine's
// media-file classes: every rate of the ladder then has fragments of those
// durations, sized by the rate times the title's own size profile, the
// title's index repeated up to the ladder's duration. False when the title
// cannot be made or read.
bool loadTitleProfile(const std::string& name, const std::string& mime, AbrTitle& title);

}  // namespace test
}  // namespace quorvex

#endif
