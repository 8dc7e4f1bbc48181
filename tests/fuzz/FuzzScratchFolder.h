// The folder for the files a target writes (the models, dictionaries and
// resource trees it reads back): one of the process's own under $TMPDIR (or
// /tmp), made at the first call and removed when the process exits. Runs
// side by side (two trees' replays, libFuzzer's jobs) never share a file,
// and a run that ends leaves none behind; a run that crashes keeps the
// folder as it was.
#ifndef QUORVEX_FUZZ_FUZZSCRATCHFOLDER_H
#define QUORVEX_FUZZ_FUZZSCRATCHFOLDER_H

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace fuzz {

inline const char* scratchFolder() {
    // A plain array: the removal at exit runs after the destructors of
    // what was made later, so the name must have none.
    static char folder[PATH_MAX];
    if (folder[0] == 0) {
        const char* tmp = getenv("TMPDIR");
        const std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz.XXXXXX";
        if (pattern.size() >= sizeof folder) abort();
        pattern.copy(folder, pattern.size());
        if (mkdtemp(folder) == nullptr) {
            perror(folder);
            abort();
        }
        atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        });
    }
    return folder;
}

}  // namespace fuzz

#endif
