// The European analyser on any text: every sentence of it until the input is
// done, in the language the first byte chooses. The packs must be on
// /mtd_exe/TTS, so run it through the packs' runner, with the grapheme
// packs' letter-to-sound chatter on standard output closed:
//   platform/tts/packs/with-pack-root build-fuzz/platform/tts/packs/TTS
//       build-fuzz/tests/fuzz/fuzz_text_analyze -close_fd_mask=1 -max_total_time=300
//       /tmp/fuzz_text_analyze tests/fuzz/corpus/fuzz_text_analyze
// (one command).
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "CLangAnalEu.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One analyser per language, its pack opened once.
    static CLangAnalEuBase* analysers[9] = {};
    if (size == 0) return 0;
    int language = data[0] % 9;
    CLangAnalEuBase*& analyser = analysers[language];
    if (!analyser) {
        analyser = CreateLangEnglish();
        analyser->SetLanguage(language);
        analyser->InitialLoad(nullptr);
    }
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    analyser->RefreshInput();
    const CLangAnalEu* view = static_cast<const CLangAnalEu*>(analyser);
    // Each call takes at least one character, so the input is done within
    // its length.
    for (size_t calls = 0; calls <= size; ++calls) {
        analyser->TextAnalyze(text.c_str());
        if (view->input_done) break;
    }
    return 0;
}
