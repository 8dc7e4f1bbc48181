#include "ZqAshmem.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

namespace QZR0400 {

namespace {

const char kRegionName[] = "ZQ_BINDER_SHM";
const int kReadOnlySeals = F_SEAL_FUTURE_WRITE | F_SEAL_GROW | F_SEAL_SHRINK;

// A memfd of the stand-in (its link reads "/memfd:ZQ_BINDER_SHM (deleted)").
bool IsRegion(int fd) {
    if (fcntl(fd, F_GET_SEALS) < 0) return false;
    char path[64], target[128];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(path, target, sizeof target - 1);
    if (length < 0) return false;
    target[length] = '\0';
    return std::strncmp(target, "/memfd:ZQ_BINDER_SHM", 20) == 0;
}

}  // namespace

int ZqAshmemOpen(const char* path, int flags) {
    struct stat node;
    if (stat(path, &node) == 0 && S_ISCHR(node.st_mode)) return open(path, flags);
    return memfd_create(kRegionName, MFD_ALLOW_SEALING | MFD_CLOEXEC);
}

int ZqAshmemIoctl(int fd, unsigned long request, void* argument) {
    if (!IsRegion(fd)) return ioctl(fd, request, argument);
    switch (request) {
        case ZQASHMEM_SET_NAME:
            // A memfd keeps the name it was made with.
            if (!argument || !memchr(argument, '\0', 256)) {
                errno = EINVAL;
                return -1;
            }
            return 0;
        case ZQASHMEM_SET_SIZE: {
            uintptr_t size;
            if (!argument) {
                errno = EFAULT;
                return -1;
            }
            std::memcpy(&size, argument, sizeof size);
            if (size == 0 || size > INT_MAX) {
                errno = EINVAL;
                return -1;
            }
            return ftruncate(fd, static_cast<off_t>(size));
        }
        case ZQASHMEM_GET_SIZE: {
            struct stat region;
            if (fstat(fd, &region) != 0) return -1;
            return static_cast<int>(region.st_size);
        }
        case ZQASHMEM_SET_PROT_MASK: {
            unsigned int protection;
            if (!argument) {
                errno = EFAULT;
                return -1;
            }
            std::memcpy(&protection, argument, sizeof protection);
            if (protection & PROT_WRITE) return 0;
            return fcntl(fd, F_ADD_SEALS, kReadOnlySeals) == 0 ? 0 : -1;
        }
        case ZQASHMEM_PIN:
        case ZQASHMEM_UNPIN:
            return 0;
        default:
            errno = ENOTTY;
            return -1;
    }
}

bool ZqAshmemIsSealed(int fd) {
    const int seals = fcntl(fd, F_GET_SEALS);
    return seals >= 0 && IsRegion(fd) && (seals & kReadOnlySeals) == kReadOnlySeals;
}

bool ZqMemoryFileMayGrow(int fd) {
    // Only memory files take seals; one still linked is its file system's.
    const int seals = fcntl(fd, F_GET_SEALS);
    struct stat node;
    return seals >= 0 && !(seals & F_SEAL_GROW) && fstat(fd, &node) == 0 && node.st_nlink == 0;
}

bool ZqSealAgainstGrowing(int fd) {
    return !ZqMemoryFileMayGrow(fd) || fcntl(fd, F_ADD_SEALS, F_SEAL_GROW) == 0;
}

}  // namespace QZR0400
