#ifndef IVK_TESTS_FIXTUREMODULE_H
#define IVK_TESTS_FIXTUREMODULE_H

#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "IVKConnectionManager.h"
#include "IVKDeviceManager.h"
#include "IVKWatcher.h"
#include "QzrTestSupport.h"
#include "TempDir.h"

namespace ivktest {

// The uevent of a USB interface whose device number on bus 001 is device.
inline std::string UsbUevent(int device) {
    char text[256];
    snprintf(text, sizeof text,
             "DEVTYPE=usb_interface\nDEVICE=/proc/bus/usb/001/%03d\nINTERFACE=3/1/2\n"
             "MODALIAS=usb:v046DpC52Bd1201dc00dsc00dp00ic03isc01ip02in00\n",
             device);
    return text;
}

inline std::string UsbUid(int device) {
    char uid[64];
    snprintf(uid, sizeof uid, "USB\\VID_046D\\PID_C52B\\001/%03d/0", device);
    return uid;
}

// A module watcher over a fixture class folder: entries "card*" with a USB
// uevent become audio-input candidates; their nodes would go to nodeDir.
class FixtureWatcher : public IVKWatcher {
public:
    FixtureWatcher(const std::string& classDir, const std::string& nodeDir)
        : m_classDir(classDir), m_nodeDir(nodeDir) {
        t_AddTargetItem(classDir.c_str(), "card", "/dtv/");
    }
    void t_CheckCandidate(_IVKDetailDevInfo* record, void* entryName) override {
        const std::string name = static_cast<const char*>(entryName);
        snprintf(record->handler, sizeof record->handler, "%s/%s", m_nodeDir.c_str(), name.c_str());
        char text[512] = {};
        if (t_ReadFS(text, sizeof text, (m_classDir + "/" + name + "/uevent").c_str()) < 0) return;
        if (t_ParseUSBInformation(record, text)) record->profileType = IVK_PROFILE_AUDIO_INPUT;
    }
    int t_CheckReady(_IVKDetailDevInfo* record) override { return notReady.count(record->sysPath) == 0; }
    void t_DeleteExtraInfo(_IVKDetailDevInfo*) override { ++deleted; }

    // Plugs a device into the class folder (without uevent when device < 0).
    void Plug(const std::string& entry, int device) {
        std::filesystem::create_directories(m_classDir + "/" + entry);
        if (device >= 0) std::ofstream(m_classDir + "/" + entry + "/uevent") << UsbUevent(device);
    }
    void Unplug(const std::string& entry) { std::filesystem::remove_all(m_classDir + "/" + entry); }

    using IVKWatcher::t_EnumerateCandidates;
    using IVKWatcher::t_MakeDeviceNode;
    using IVKWatcher::t_ParseMajorMinorNumber;
    using IVKWatcher::t_ParseNameInformation;
    using IVKWatcher::t_ParseUSBInformation;
    using IVKWatcher::t_ReadFS;

    std::set<std::string> notReady;
    std::atomic<int> deleted{0};

private:
    std::string m_classDir;
    std::string m_nodeDir;
};

class FixtureChecker : public IVKDeviceChecker {
public:
    std::set<std::string> refused;

protected:
    int t_CheckDevice(_IVKDetailDevInfo* record) override {
        return refused.count(record->uid) ? IVK_ERR_EXCLUDED_DEVICE : IVK_ERR_NOT_IMPLEMENTED;
    }
};

class FixtureConnector : public IVKConnector {
public:
    explicit FixtureConnector(const _IVKDetailDevInfo* record) : IVKConnector(record) {
        m_kind = 7;
        ++made;
    }
    int Create() override { return IVK_OK; }
    void Destroy() override { ++destroyed; }
    static std::atomic<int> made;
    static std::atomic<int> destroyed;
};

inline std::atomic<int> FixtureConnector::made{0};
inline std::atomic<int> FixtureConnector::destroyed{0};

class FixtureConnectionManager : public IVKConnectionManager {
public:
    IVKConnector* t_NewConnector(_IVKDetailDevInfo* record) override { return new FixtureConnector(record); }
};

class FixtureDeviceManager : public IVKDeviceManager {
public:
    IVKDevice* t_NewDevice(IVKConnector* connector, int id) override {
        return new IVKDevice(connector, id, IVK_PROFILE_AUDIO_INPUT);
    }
};

// A module's root for IVK_FS_ROOT with a kernel module list and an insmod
// first on PATH that records each command; both are undone at the end.
class ModuleRoot {
public:
    ModuleRoot() {
        std::filesystem::create_directories(dir.path() + "/proc");
        std::filesystem::create_directories(dir.path() + "/mtd_rwarea");
        std::filesystem::create_directories(dir.path() + "/bin");
        const std::string insmod =
            dir.write("bin/insmod", "#!/bin/sh\necho \"insmod $*\" >> \"$IVK_TEST_COMMANDS\"\n");
        chmod(insmod.c_str(), 0755);
        m_oldPath = getenv("PATH") ? getenv("PATH") : "";
        setenv("PATH", (dir.path() + "/bin:" + m_oldPath).c_str(), 1);
        setenv("IVK_TEST_COMMANDS", (dir.path() + "/commands").c_str(), 1);
        setenv("IVK_FS_ROOT", dir.path().c_str(), 1);
    }
    ~ModuleRoot() {
        setenv("PATH", m_oldPath.c_str(), 1);
        unsetenv("IVK_FS_ROOT");
    }
    const std::string& path() const { return dir.path(); }
    // The commands run so far, one a line.
    std::string Commands() const {
        std::ifstream in(dir.path() + "/commands");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    void ForgetCommands() const { unlink((dir.path() + "/commands").c_str()); }

    quorvex::test::TempDir dir;

private:
    std::string m_oldPath;
};

// A callback that keeps what each call carried (made by describe) and the
// name of the thread it ran on.
template <class Call>
class KeptCalls : public IVKCallback {
public:
    std::vector<Call> calls() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_calls;
    }

protected:
    virtual Call Describe(int event, void* param1, void* param2) = 0;
    static std::string ThreadName() {
        char thread[16] = {};
        prctl(PR_GET_NAME, thread);
        return thread;
    }

private:
    int OnCallback(int event, void* param1, void* param2, void*) override {
        Call call = Describe(event, param1, param2);
        std::lock_guard<std::mutex> hold(m_lock);
        m_calls.push_back(call);
        return 0;
    }
    std::mutex m_lock;
    std::vector<Call> m_calls;
};

struct DeviceNoticeCall {
    int event;
    std::string uid;
    int status;
    std::string thread;
};

// An application callback that keeps the device manager's notices.
class RecordingCallback : public KeptCalls<DeviceNoticeCall> {
protected:
    DeviceNoticeCall Describe(int event, void* param1, void*) override {
        const _IVKDevInfo* info = static_cast<const _IVKDevInfo*>(param1);
        return {event, info ? info->uid : "", info ? info->status : 0, ThreadName()};
    }
};

}  // namespace ivktest

#endif
