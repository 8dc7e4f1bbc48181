// The front end's grapheme-to-phoneme entry points on any text, as the packs'
// g2p tools (g2p_app) call them: g2p, and so flite_g2p, in the result form the
// first byte's flags choose, or flite_norm_text; with the US English voice or
// a grapheme voice (with no table of its own, so every word goes through the
// letter rules). The first byte:
//   0x01 word marks, 0x02 syllable marks, 0x04 phone marks, 0x08 stress,
//   0x10 words, 0x80 label lines (g2p's flags); 0x20 flite_norm_text
//   instead of g2p; 0x40 the grapheme voice. To fuzz:
//   build-fuzz/tests/fuzz/fuzz_g2p -max_total_time=300
//       /tmp/fuzz_g2p tests/fuzz/corpus/fuzz_g2p
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "PackVoices.h"

namespace {

void no_entries(eu_lexicon*) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static cst_voice* const voices[2] = {new_english_voice("usen"), new_grapheme_voice("ge", no_entries)};
    if (size == 0) return 0;
    const uint8_t control = data[0];
    cst_voice* voice = voices[(control & 0x40) ? 1 : 0];
    // A NUL ends the text, as it ends a text for g2p_app.
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (control & 0x20) {
        cst_utterance* u = flite_norm_text(text.c_str(), voice, nullptr);
        if (u) delete_utterance(u);
        return 0;
    }
    char** results = nullptr;
    int count = 0;
    g2p(voice, text.c_str(), &results, &count, control & 0x9F);
    for (int i = 0; i < count; ++i)
        if (!results[i]) __builtin_trap();
    free_g2p_results(results);
    return 0;
}
