#ifndef ZQBINDER_ZQDEVICE_H
#define ZQBINDER_ZQDEVICE_H

// The IPC driver's device calls. Where the device node exists they go to
// it; otherwise to the broker (zqbinderd) of the network namespace: the
// descriptor is then the process's connection to it, each calling thread
// gets a connection of its own, and the receive area is private memory that
// the layer fills with delivered data and frees on CMD_FREE_BUFFER.
// Results and errno as the system calls give them.
#include <sys/types.h>

#include <cstddef>

namespace QZR0400 {

int ZqDeviceOpen(const char* path, int flags);
int ZqDeviceIoctl(int fd, unsigned long request, void* argument);
void* ZqDeviceMmap(void* address, size_t length, int protection, int flags, int fd, off_t offset);
int ZqDeviceMunmap(void* address, size_t length);
int ZqDeviceClose(int fd);
// Over the broker: lets it send a call's completion together with what
// follows it (the reply, a nested call, a pool thread's next work), one
// exchange less per call. For clients that read on after a completion, as
// the library's thread states do; 0, and nothing on a real device.
int ZqDeviceCombineCompletions(int fd);

}  // namespace QZR0400

#endif
