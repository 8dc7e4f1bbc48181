#ifndef QUORVEX_BASE_ATOMICFILE_H
#define QUORVEX_BASE_ATOMICFILE_H

#include <sys/types.h>

#include <string>

namespace quorvex {
namespace base {

// Replaces whole files so that a crash or a full disk leaves either the old
// content or the new one, never a mix: the bytes go to a fresh temporary
// file, are synced, and the temporary takes the target's name. The rename
// itself survives a power loss once the folder is synced (syncFolder).
class AtomicFile {
public:
    // Writes the file with the given mode through a temporary ".tmp-XXXXXX"
    // in tempDir, which must be on the target's file system (the target's
    // own folder when empty). 0 on success, else the errno of the failing
    // step (ENOSPC when the disk is full); the target is then untouched and
    // the temporary gone.
    static int write(const std::string& path, const std::string& bytes, mode_t mode,
                     const std::string& tempDir = std::string());
    // Makes the renames done in the folder permanent; 0 or the errno.
    static int syncFolder(const std::string& dir);
    // Deletes the temporaries that a crash left in a folder.
    static void removeTemporaries(const std::string& dir);
};

}  // namespace base
}  // namespace quorvex

#endif
