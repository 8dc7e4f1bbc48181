#include "FuseMount.h"

#include <sys/mount.h>

FuseMount::FuseMount(const fuse_operations& operations, void* privateData) {
    // Direct I/O everywhere: a served file's bytes are produced per read,
    // never kept in the page cache.
    const char* argv[] = {"fusemount", "-o", "fsname=fusemount,default_permissions", nullptr};
    fuse_args args = FUSE_ARGS_INIT(3, const_cast<char**>(argv));
    m_fuse = fuse_new(&args, &operations, sizeof operations, privateData);
}

FuseMount::~FuseMount() {
    if (!m_fuse) return;
    if (!m_folder.empty()) fuse_unmount(m_fuse);
    fuse_destroy(m_fuse);
}

bool FuseMount::Mount(const std::string& folder, std::string& error) {
    if (!m_fuse) {
        error = "the file system could not be made";
        return false;
    }
    if (fuse_mount(m_fuse, folder.c_str()) != 0) {
        error = "cannot mount on " + folder;
        return false;
    }
    m_folder = folder;
    return true;
}

bool FuseMount::Serve() {
    fuse_loop_config* config = fuse_loop_cfg_create();
    if (!config) return false;
    fuse_loop_cfg_set_clone_fd(config, 0);
    fuse_loop_cfg_set_max_threads(config, 16);
    const int result = fuse_loop_mt(m_fuse, config);
    fuse_loop_cfg_destroy(config);
    return result == 0;
}

void FuseMount::Unmount() {
    if (!m_folder.empty()) umount2(m_folder.c_str(), MNT_DETACH);
}
