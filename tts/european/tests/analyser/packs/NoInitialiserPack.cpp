// A test pack without an initialiser.
#include "eurofront.h"

extern "C" __attribute__((visibility("default"))) void deinitialize_g2p_deDE(cst_voice*) {}
