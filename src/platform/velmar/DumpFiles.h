#ifndef QUORVEX_VELMAR_DUMPFILES_H
#define QUORVEX_VELMAR_DUMPFILES_H

#include <string>

namespace quorvex {
namespace application {
namespace velmar {

// Files the engine writes for a developer (surface dumps, grabs) go into a
// directory only this user can enter, and are always new files: a name
// that another user planted (a link, a file) is never written through.
class DumpFiles {
public:
    // The private directory, made 0700 when missing; empty (logged) when
    // it is a link, belongs to someone else, or cannot be made.
    static std::string directory();
    // Another base for the directory (tests); empty: the default under /tmp.
    static void setDirectory(const std::string& path);
    // A new file at path for writing (0600): an existing entry of that name
    // is renamed to path + ".bak" first; the open never follows a link.
    // -1 with errno set on failure.
    static int openNew(const std::string& path);
};

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
