// The line readers of the Korean front end's "model.ini" and "config.ini":
// any bytes read as either file leave every setting within its field.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "LingAnal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static LingAnal state;
    memset(&state, 0, sizeof state);
    for (int file = 0; file < 2; ++file) {
        FILE* in = fmemopen(const_cast<uint8_t*>(data), size, "r");
        if (in == nullptr) return 0;
        if (file == 0) {
            ReadModelIni(in, &state);
        } else {
            ReadConfigIni(in, &state);
        }
        fclose(in);
    }
    for (const char* path : {state.sbPath, state.pbPath, state.maPath})
        if (strnlen(path, sizeof state.sbPath) == sizeof state.sbPath) abort();
    return 0;
}
