// The US English g2p tool: lines of standard input to phone strings, word
// lists or label lines (see app() for the options).
#include "PackVoices.h"

namespace {

cst_voice* create(int multi_pronunciation, const char* const* const* options) {
    cst_voice* voice = new_english_voice("usen");
    pack_voice_lexicon(voice)->multi_transcript = multi_pronunciation;
    set_ext_options(voice, options);
    return voice;
}

}  // namespace

int main(int argc, char** argv) {
    return app(argc, argv, "1.0", create, delete_pack_voice);
}
