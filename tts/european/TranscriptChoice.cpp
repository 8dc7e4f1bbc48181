// The utterance record with its per-word transcript choice, and the step
// from one combination of choices to the next.
#include <string.h>

#include "Utf8Text.h"
#include "eurofront.h"

extern "C" {

eu_utterance* new_utterance_for_choice(const char* text, const eu_utterance* previous) {
    // flite's own utterance, made the way new_utterance() makes it, with the
    // two arrays after it; delete_utterance() releases the whole record.
    eu_utterance* u = cst_alloc(eu_utterance, 1);
    memset(u, 0, sizeof *u);
    u->flite.features = new_features();
    u->flite.ffunctions = new_features();
    u->flite.relations = new_features();
    // flite reads letters by their first byte: it gets well-formed UTF-8.
    char* input = cst_strdup(text);
    eurofront::replace_false_utf8(input);
    utt_set_input_text(&u->flite, input);
    cst_free(input);
    if (!previous) {
        for (int i = 0; i < EU_TRANSCRIPT_SLOTS; ++i) {
            u->transcript_index[i] = -1;
            u->transcript_count[i] = 1;
        }
        return u;
    }
    memcpy(u->transcript_index, previous->transcript_index, sizeof u->transcript_index);
    memcpy(u->transcript_count, previous->transcript_count, sizeof u->transcript_count);
    // One more in the mixed-radix number of the choices, slot 0 fastest.
    int carry = 1;
    for (int i = 0; i < EU_TRANSCRIPT_SLOTS; ++i) {
        int base = u->transcript_count[i] > 0 ? u->transcript_count[i] : 1;
        int digit = (u->transcript_index[i] < 0 ? 0 : u->transcript_index[i]) + carry;
        if (i == EU_TRANSCRIPT_SLOTS - 1 && digit >= base) {
            // Every combination has been visited.
            delete_utterance(&u->flite);
            return nullptr;
        }
        u->transcript_index[i] = static_cast<short>(digit % base);
        carry = digit / base;
    }
    return u;
}
}
