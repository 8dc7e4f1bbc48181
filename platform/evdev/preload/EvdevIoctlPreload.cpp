// Preloaded into a program that opens event devices served by evdevfs. A
// user-space file system receives only requests whose number tells the
// kernel what to copy, in and out; two force-feedback requests of event
// devices do not: EVIOCSFF is declared write-only although the device
// writes the new effect's id back into the caller's record, and EVIOCRMFF
// passes the id itself where the number declares a pointer to it. On files
// of such a file system this library re-encodes these two as requests that
// carry the same data in the declared way; every other call goes through
// unchanged.
#include <dlfcn.h>
#include <linux/input.h>
#include <linux/magic.h>
#include <stdarg.h>
#include <stdint.h>
#include <sys/vfs.h>

namespace {

using IoctlFunction = int (*)(int, unsigned long, ...);

bool OnFuse(int fd) {
    struct statfs about;
    return fstatfs(fd, &about) == 0 && static_cast<unsigned long>(about.f_type) == FUSE_SUPER_MAGIC;
}

}  // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) {
    static const IoctlFunction next = reinterpret_cast<IoctlFunction>(dlsym(RTLD_NEXT, "ioctl"));
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    if (request == EVIOCSFF && OnFuse(fd)) return next(fd, _IOWR('E', 0x80, struct ff_effect), argument);
    if (request == EVIOCRMFF && OnFuse(fd)) {
        int id = static_cast<int>(reinterpret_cast<intptr_t>(argument));
        return next(fd, EVIOCRMFF, &id);
    }
    return next(fd, request, argument);
}
