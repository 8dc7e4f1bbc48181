// zvseqfs: serves the MIDI sequencer device as the file "seq" of a FUSE
// file system, for machines whose kernel has no sound.
//   zvseqfs --private-dev      mounts it on /dev/snd: /dev is first laid
//                              anew on a tmpfs of this mount namespace (its
//                              entries bound back), so the host is untouched
//   zvseqfs DIR                mounts it on DIR
// Runs in the foreground until it is unmounted or signalled, or until its
// standard input closes when that is a pipe. Requires root
// and /dev/fuse; run it inside a private mount namespace for --private-dev.
#define FUSE_USE_VERSION 35
#include <dirent.h>
#include <fcntl.h>
#include <fuse3/fuse.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SeqDevice.h"

namespace {

const char kFileName[] = "seq";
const char kFilePath[] = "/seq";
const int kInterruptSignal = SIGUSR1;

// Poll handles waiting for a client's input, told when it arrives.
class Pollers {
public:
    void Wait(int client, fuse_pollhandle* handle) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_handles[client].push_back(handle);
    }
    void Wake(int client) {
        std::vector<fuse_pollhandle*> handles;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            const auto found = m_handles.find(client);
            if (found == m_handles.end()) return;
            handles.swap(found->second);
            m_handles.erase(found);
        }
        for (fuse_pollhandle* handle : handles) {
            fuse_notify_poll(handle);
            fuse_pollhandle_destroy(handle);
        }
    }

private:
    std::mutex m_lock;
    std::map<int, std::vector<fuse_pollhandle*>> m_handles;
};

Pollers gPollers;
SeqDevice gDevice([](int client) { gPollers.Wake(client); });

int GetAttr(const char* path, struct stat* out, fuse_file_info*) {
    memset(out, 0, sizeof *out);
    if (strcmp(path, "/") == 0) {
        out->st_mode = S_IFDIR | 0755;
        out->st_nlink = 2;
        return 0;
    }
    if (strcmp(path, kFilePath) == 0) {
        // A regular file: a character node would lead the kernel to a driver.
        out->st_mode = S_IFREG | 0666;
        out->st_nlink = 1;
        return 0;
    }
    return -ENOENT;
}

int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*,
            fuse_readdir_flags) {
    if (strcmp(path, "/") != 0) return -ENOENT;
    fill(buffer, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buffer, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buffer, kFileName, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    return 0;
}

int Open(const char* path, fuse_file_info* file) {
    if (strcmp(path, kFilePath) != 0) return -ENOENT;
    const int client = gDevice.Open(fuse_get_context()->pid);
    if (client < 0) return client;
    file->fh = static_cast<uint64_t>(client);
    file->direct_io = 1;
    file->nonseekable = 1;
    return 0;
}

int Release(const char*, fuse_file_info* file) {
    const int client = static_cast<int>(file->fh);
    gDevice.Close(client);
    gPollers.Wake(client);
    return 0;
}

int Read(const char*, char* buffer, size_t size, off_t, fuse_file_info* file) {
    const bool block = !(file->flags & O_NONBLOCK);
    const long got =
        gDevice.Read(static_cast<int>(file->fh), buffer, size, block, [] { return fuse_interrupted() != 0; });
    return static_cast<int>(got);
}

int Write(const char*, const char* buffer, size_t size, off_t, fuse_file_info* file) {
    return static_cast<int>(gDevice.Write(static_cast<int>(file->fh), buffer, size));
}

int Control(const char*, unsigned int command, void*, fuse_file_info* file, unsigned int, void* data) {
    return gDevice.Control(static_cast<int>(file->fh), command, data);
}

int Poll(const char*, fuse_file_info* file, fuse_pollhandle* handle, unsigned* events) {
    const int client = static_cast<int>(file->fh);
    if (handle) gPollers.Wait(client, handle);
    *events = POLLOUT | (gDevice.Readable(client) ? POLLIN : 0);
    // Input that came between the test and the wait is told at once.
    if (handle && (*events & POLLIN)) gPollers.Wake(client);
    return 0;
}

bool Fail(const char* what, const std::string& path) {
    fprintf(stderr, "zvseqfs: %s %s: %s\n", what, path.c_str(), strerror(errno));
    return false;
}

// Lays /dev anew on a tmpfs of this mount namespace with the old entries
// bound or copied back, and an empty snd folder beside them.
bool PrivateDev() {
    char saved[] = "/tmp/zvseqfs-dev.XXXXXX";
    if (!mkdtemp(saved)) return Fail("mkdtemp", saved);
    const std::string old(saved);
    if (mount("/dev", old.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) return Fail("bind", old);
    if (mount("tmpfs", "/dev", "tmpfs", MS_NOSUID, "mode=0755,size=1m") != 0)
        return Fail("mount tmpfs", "/dev");
    DIR* folder = opendir(old.c_str());
    if (!folder) return Fail("opendir", old);
    while (const dirent* entry = readdir(folder)) {
        const std::string name(entry->d_name);
        if (name == "." || name == "..") continue;
        const std::string from = old + "/" + name, to = "/dev/" + name;
        struct stat info;
        if (lstat(from.c_str(), &info) != 0) continue;
        if (S_ISLNK(info.st_mode)) {
            char target[4096];
            const ssize_t length = readlink(from.c_str(), target, sizeof target - 1);
            if (length < 0) continue;
            target[length] = '\0';
            if (symlink(target, to.c_str()) != 0) Fail("symlink", to);
        } else if (S_ISDIR(info.st_mode)) {
            if (mkdir(to.c_str(), info.st_mode & 07777) != 0 ||
                mount(from.c_str(), to.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
                Fail("bind", to);
        } else {
            const int made = open(to.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
            if (made >= 0) close(made);
            if (mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) != 0) Fail("bind", to);
        }
    }
    closedir(folder);
    umount2(old.c_str(), MNT_DETACH);
    rmdir(old.c_str());
    if (mkdir("/dev/snd", 0755) != 0 && errno != EEXIST) return Fail("mkdir", "/dev/snd");
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: zvseqfs --private-dev | DIR\n");
        return 2;
    }
    std::string mountPoint = argv[1];
    if (mountPoint == "--private-dev") {
        if (!PrivateDev()) return 1;
        mountPoint = "/dev/snd";
    }
    // Started by a test with a pipe for input: it ends when the pipe closes,
    // as the test's other peers do.
    struct stat input;
    if (fstat(STDIN_FILENO, &input) == 0 && S_ISFIFO(input.st_mode)) {
        std::thread([] {
            char byte;
            while (read(STDIN_FILENO, &byte, 1) > 0) {
            }
            kill(getpid(), SIGTERM);
        }).detach();
    }
    fuse_operations operations{};
    operations.getattr = GetAttr;
    operations.readdir = ReadDir;
    operations.open = Open;
    operations.release = Release;
    operations.read = Read;
    operations.write = Write;
    operations.ioctl = Control;
    operations.poll = Poll;
    operations.init = [](fuse_conn_info*, fuse_config* config) -> void* {
        // A reader that is killed interrupts its waiting read: the library
        // signals the worker that serves it, which then sees
        // fuse_interrupted().
        config->intr = 1;
        config->intr_signal = kInterruptSignal;
        config->direct_io = 1;
        return nullptr;
    };
    // The library installs a handler for that signal only when interrupts
    // are asked for before init; without one, the signal's default action
    // would end the server at the first reader killed in a read.
    struct sigaction interrupt {};
    interrupt.sa_handler = [](int) {};
    sigemptyset(&interrupt.sa_mask);
    sigaction(kInterruptSignal, &interrupt, nullptr);
    // Foreground, many threads: a waiting read must not hold the others.
    std::vector<std::string> arguments = {"zvseqfs", "-f", "-o", "fsname=zvseqfs", mountPoint};
    std::vector<char*> pointers;
    for (std::string& argument : arguments) pointers.push_back(&argument[0]);
    return fuse_main(static_cast<int>(pointers.size()), pointers.data(), &operations, nullptr);
}
