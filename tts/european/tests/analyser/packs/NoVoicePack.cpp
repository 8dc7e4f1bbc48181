// A test pack whose initialiser gives no voice.
#include "eurofront.h"

extern "C" {
__attribute__((visibility("default"))) int pack_finalised = 0;
__attribute__((visibility("default"))) cst_voice* initialize_g2p_enAU(void*) {
    return nullptr;
}
__attribute__((visibility("default"))) void deinitialize_g2p_enAU(cst_voice*) {
    ++pack_finalised;
}
}
