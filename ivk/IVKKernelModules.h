#ifndef IVK_IVKKERNELMODULES_H
#define IVK_IVKKERNELMODULES_H

#include <string>

// Loading the kernel modules a module's devices need: the kernel's module
// list is polled for the module everything else needs, then each command
// runs through /bin/sh.
class IVKKernelModules {
public:
    static const int kListBytes = 5120;
    static const int kAttempts = 11;
    static const unsigned long kAttemptMs = 1000;

    // IVK_FS_ROOT, the folder that prefixes a module's absolute paths
    // (sysfs, nodes, module list, SoundFont); empty on the TV.
    static std::string FileSystemRoot();

    // root prefixes "/proc/modules" (empty on the TV).
    explicit IVKKernelModules(const std::string& root) : m_root(root) {}

    // Nonzero when the module list was read and is not empty; buffer holds
    // kListBytes + 1 bytes and is terminated.
    int ReadProcModules(char* buffer) const;
    // Runs command through "/bin/sh -c"; its wait status, or -1 when it
    // could not run or did not end within the deadline (it is killed).
    static int ExecShell(const char* command);
    // Waits up to ten seconds for awaited in the module list, then runs the
    // null-terminated commands; failures are only logged.
    void InsertModules(const char* awaited, const char* const* commands) const;
    // The sound modules' variant: nothing runs when "snd_usb_audio" is
    // listed beside awaited, and only the commands from
    // kAfterRawMidiCommand on when "snd_rawmidi" is.
    void InsertSoundModules(const char* awaited, const char* const* commands) const;

    static const int kAfterRawMidiCommand = 8;

    // Waits for awaited as InsertModules does, then unloads each of the
    // null-terminated module files ("/lib/modules/snd-seq.ko") that the
    // module list shows loaded and used by nothing (use count 0), in the
    // order given, with a plain rmmod: a module in use, by another module
    // or by an open device, is never forced out.
    void RemoveUnusedModules(const char* awaited, const char* const* files) const;
    // The use count of a loaded module ("snd_seq" or "snd-seq") in the
    // list text, or -1 when it is not listed.
    static int UseCount(const char* list, const std::string& module);

private:
    void m_AwaitModule(const char* awaited, char* buffer) const;
    int m_ReadList(char* buffer, const char* entryLog) const;

    std::string m_root;
};

#endif
