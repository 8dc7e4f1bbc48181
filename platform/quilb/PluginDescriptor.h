#ifndef QUILB_PLUGINDESCRIPTOR_H
#define QUILB_PLUGINDESCRIPTOR_H

#include <cstdint>

#include "Container.h"

// The contract between the server and a plug-in library: the server
// dlopen()s the library, calls its unmangled "pluginMainEntry" once, and
// then calls the functions of the descriptor it got. Words are native
// (pointer-sized).
extern "C" {

struct PluginDescriptor {
    uintptr_t version;  // 1
    uintptr_t reserved1[3];
    // Called on a worker thread for each request below the mount point.
    void (*handler)(Container::HttpRequest& request, Container::HttpResponse& response);
    uintptr_t reserved5;
    // Seconds between two upkeep calls.
    int (*getUpkeepInterval)();
    uintptr_t reserved7[2];
    // Called on the server's upkeep thread at that interval.
    void (*runUpkeep)();
};

// The server passes its context (the plug-in need not use it) and the
// address where the plug-in stores its descriptor; 0 on success.
typedef int (*PluginMainEntryFunction)(void* context, PluginDescriptor** descriptor);
}

#endif
