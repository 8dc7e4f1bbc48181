#ifndef EVDEV_FUSEMOUNT_H
#define EVDEV_FUSEMOUNT_H

#define FUSE_USE_VERSION 312
#include <fuse.h>

#include <string>

// One user-space file system mounted on a folder: its operations serve the
// kernel's requests on worker threads until the folder is unmounted.
class FuseMount {
public:
    // private_data is what fuse_get_context()->private_data gives the
    // operations.
    FuseMount(const fuse_operations& operations, void* privateData);
    ~FuseMount();
    FuseMount(const FuseMount&) = delete;
    FuseMount& operator=(const FuseMount&) = delete;

    // False (error set) when the folder cannot be mounted.
    bool Mount(const std::string& folder, std::string& error);
    // Serves requests until Unmount; false when serving failed.
    bool Serve();
    // Detaches the folder, so that new opens fail at once; callable from any
    // thread.
    void Unmount();

private:
    fuse* m_fuse = nullptr;
    std::string m_folder;
};

#endif
