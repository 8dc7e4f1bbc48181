#include "AtomicFile.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "TempDir.h"

namespace {

// What the test in progress wants of each fsync: an errno to fail it with,
// or 0 for the real one.
std::atomic<std::function<int(int)>*> g_syncObserver{nullptr};

}  // namespace

// Every fsync of this test program passes here, so that a test sees what
// was synced and when, and then reaches the kernel (unless the test fails it).
extern "C" int fsync(int fd) {
    if (std::function<int(int)>* observer = g_syncObserver.load()) {
        if (const int error = (*observer)(fd)) {
            errno = error;
            return -1;
        }
    }
    return static_cast<int>(syscall(SYS_fsync, fd));
}

namespace quorvex {
namespace base {
namespace {

// Observes every fsync of the calling test for the object's life.
class SyncObserver {
public:
    explicit SyncObserver(std::function<int(int)> observe) : m_observe(std::move(observe)) {
        g_syncObserver = &m_observe;
    }
    ~SyncObserver() { g_syncObserver = nullptr; }

private:
    std::function<int(int)> m_observe;
};

std::string realFolder(const std::string& path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? resolved : path;
}

std::string fdPath(int fd) {
    char target[PATH_MAX];
    const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

bool isFolderFd(int fd) {
    struct stat info;
    return fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
}

// An acknowledged write survives a power cut only once the folder that
// holds the new name is synced after the rename.
TEST(AtomicFileTest, FolderOfTheTargetIsSyncedAfterTheRename) {
    struct Case {
        const char* name;
        bool ownTempDir;  // the temporary in a folder of its own
        int folderSyncError;
        int result;
    };
    const Case cases[] = {
        {"temporary beside the target", false, 0, 0},
        {"temporary in another folder", true, 0, 0},
        {"failing folder sync", false, EIO, EIO},
        // A file system that cannot sync folders has nothing more to do.
        {"folder sync not supported", false, EINVAL, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        ASSERT_EQ(mkdir((dir.path() + "/files").c_str(), 0700), 0);
        ASSERT_EQ(mkdir((dir.path() + "/temp").c_str(), 0700), 0);
        const std::string target = dir.path() + "/files/value";
        const std::string tempDir = c.ownTempDir ? dir.path() + "/temp" : std::string();
        ASSERT_EQ(AtomicFile::write(target, "old", 0600, tempDir), 0);

        // Each folder synced, with what the target held at that moment.
        std::vector<std::string> folderSyncs;
        int error = 0;
        {
            SyncObserver observer([&](int fd) {
                if (!isFolderFd(fd)) return 0;
                folderSyncs.push_back(fdPath(fd) + ": " + dir.read("files/value"));
                return c.folderSyncError;
            });
            error = AtomicFile::write(target, "new", 0600, tempDir);
        }
        EXPECT_EQ(error, c.result);
        EXPECT_EQ(folderSyncs, std::vector<std::string>{realFolder(dir.path() + "/files") + ": new"});
        EXPECT_EQ(dir.read("files/value"), "new");
    }
}

}  // namespace
}  // namespace base
}  // namespace quorvex
