#ifndef QUORVEX_BASE_ATOMICFILE_H
#define QUORVEX_BASE_ATOMICFILE_H

#include <sys/types.h>

#include <string>

namespace quorvex {
namespace base {

// Replaces whole files so that a crash or a full disk leaves either the old
// content or the new one, never a mix: the bytes go to a fresh temporary
// file, are synced, the temporary takes the target's name, and the target's
// folder is synced, so that a write once acknowledged survives a power loss.
class AtomicFile {
public:
    // Writes the file with the given mode through a temporary ".tmp-XXXXXX"
    // in tempDir, which must be on the target's file system (the target's
    // own folder when empty). 0 once the new content is permanent, else the
    // errno of the failing step (ENOSPC when the disk is full): up to the
    // rename the target is then untouched and the temporary gone; when only
    // the sync of the folder failed, the target holds the new content but a
    // power loss may bring the old one back.
    static int write(const std::string& path, const std::string& bytes, mode_t mode,
                     const std::string& tempDir = std::string());
    // Makes the renames done in the folder permanent; 0 or the errno (0 too
    // where the file system cannot sync folders).
    static int syncFolder(const std::string& dir);
    // Deletes the temporaries that a crash left in a folder.
    static void removeTemporaries(const std::string& dir);
};

}  // namespace base
}  // namespace quorvex

#endif
