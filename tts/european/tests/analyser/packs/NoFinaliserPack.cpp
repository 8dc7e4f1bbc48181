// A test pack without a finaliser. It releases its voice itself when it is
// unloaded.
#include "PackVoices.h"

namespace {
cst_voice* handed_out = nullptr;
__attribute__((destructor)) void release() {
    delete_pack_voice(handed_out);
}
}  // namespace

extern "C" __attribute__((visibility("default"))) cst_voice* initialize_g2p_enGB(void*) {
    delete_pack_voice(handed_out);
    handed_out = new_english_voice("no finaliser");
    return handed_out;
}
