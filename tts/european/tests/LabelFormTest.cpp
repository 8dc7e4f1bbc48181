#include "LabelForm.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

namespace eurofront {
namespace {

// The label writers' texts must be snprintf's, to the byte and in length,
// whatever the room: a label cut short by a small buffer still ends, and its
// length says how much room it wanted.
TEST(LabelForm, WritesWhatSnprintfWritesInAnyRoom) {
    struct Case {
        const char* form;
        const char* text;
        int number;
        char character;
    };
    const Case cases[] = {
        {"%s^%d/T:utt%c", "pau", 0, 'A'},
        {"%s-%d+%d", "ax", -7, 'B'},
        {"x%sx%dx%c", "", INT_MIN, 'A'},
        {"%s@%d_%c", "content", INT_MAX, 'B'},
        {"100%% %s %d%c", "aa", 19, 'A'},
    };
    for (const Case& c : cases) {
        for (size_t room : {size_t(0), size_t(1), size_t(2), size_t(5), size_t(12), size_t(64)}) {
            char ours[64];
            char theirs[64];
            memset(ours, '#', sizeof ours);
            memset(theirs, '#', sizeof theirs);
            const int ours_length = format_label(ours, room, c.form, c.text, c.number, c.character);
            const int theirs_length = snprintf(theirs, room, c.form, c.text, c.number, c.character);
            SCOPED_TRACE(std::string(c.form) + " in " + std::to_string(room));
            EXPECT_EQ(ours_length, theirs_length);
            EXPECT_EQ(std::string(ours, sizeof ours), std::string(theirs, sizeof theirs));
        }
    }
}

}  // namespace
}  // namespace eurofront
