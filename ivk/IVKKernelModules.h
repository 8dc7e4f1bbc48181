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

private:
    int m_ReadList(char* buffer, const char* entryLog) const;

    std::string m_root;
};

#endif
