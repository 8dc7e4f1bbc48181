#ifndef IVK_TESTS_CONTROLLERFIXTURE_H
#define IVK_TESTS_CONTROLLERFIXTURE_H

#include <fcntl.h>
#include <linux/input.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "FixtureModule.h"
#include "IVKCallback.h"
#include "IVKControllerTypes.h"

namespace ivktest {

// A sysfs input tree and node folder under a root, as the controller
// watcher sees them with that root.
class InputTree {
public:
    explicit InputTree(const std::string& root) : m_root(root) {
        std::filesystem::create_directories(root + "/sys/class/input");
        std::filesystem::create_directories(root + "/dtv");
        chmod((root + "/dtv").c_str(), 0755);
    }
    // An input device: with a joystick handler when js, event handler
    // "event<n>" (minor 64 + n), bus type text and USB interface uevent.
    void Add(int n, bool js, const char* bustype, const char* usbUevent, const char* name = "Pad") {
        const std::string dir = m_root + "/sys/class/input/input" + std::to_string(n);
        std::filesystem::create_directories(dir + "/event" + std::to_string(n));
        std::ofstream(dir + "/event" + std::to_string(n) + "/uevent")
            << "MAJOR=13\nMINOR=" << 64 + n << "\nDEVNAME=input/event" << n << "\n";
        if (js) std::filesystem::create_directories(dir + "/js" + std::to_string(n));
        std::ofstream(dir + "/name") << name << "\n";
        if (bustype) {
            std::filesystem::create_directories(dir + "/id");
            std::ofstream(dir + "/id/bustype") << bustype << "\n";
        }
        if (usbUevent) {
            std::filesystem::create_directories(dir + "/device");
            std::ofstream(dir + "/device/uevent") << usbUevent;
        }
    }
    void Remove(int n) { std::filesystem::remove_all(m_root + "/sys/class/input/input" + std::to_string(n)); }
    // The node the watcher made, replaced by a FIFO the test writes kernel
    // events into (no input device exists on the machine).
    std::string FifoNode(int n) {
        const std::string node = m_root + "/dtv/event" + std::to_string(n);
        unlink(node.c_str());
        mkfifo(node.c_str(), 0600);
        return node;
    }

private:
    std::string m_root;
};

inline std::string UsbInterfaceUevent(int device) {
    return "DEVICE=/proc/bus/usb/002/" + std::to_string(100 + device) +
           "\nINTERFACE=3/0/0\nMODALIAS=usb:v045Ep028Ed0114dcFFdscFFdpFFicFFisc5Dip01in00\n";
}

// The id of the controller Add(device, ...) made: the bus path and the
// event node's minor.
inline std::string UsbInterfaceUid(int device) {
    return "USB\\VID_045E\\PID_028E\\002/" + std::to_string(100 + device) + "/" + std::to_string(64 + device);
}

// Writes kernel input events into an event node (a FIFO held open).
class EventWriter {
public:
    explicit EventWriter(const std::string& node) : m_fd(open(node.c_str(), O_RDWR | O_CLOEXEC)) {}
    ~EventWriter() {
        if (m_fd >= 0) close(m_fd);
    }
    bool ok() const { return m_fd >= 0; }
    void Send(std::initializer_list<input_event> events) {
        std::vector<input_event> all(events);
        Raw(all.data(), all.size() * sizeof(input_event));
    }
    void Raw(const void* bytes, size_t size) {
        if (write(m_fd, bytes, size) != static_cast<ssize_t>(size)) perror("event write");
    }

private:
    int m_fd;
};

inline input_event RawEvent(int type, int code, int value) {
    input_event event{};
    event.type = static_cast<uint16_t>(type);
    event.code = static_cast<uint16_t>(code);
    event.value = value;
    return event;
}

inline input_event Key(int code, int value) {
    return RawEvent(EV_KEY, code, value);
}
inline input_event Abs(int code, int value) {
    return RawEvent(EV_ABS, code, value);
}
inline input_event Sync() {
    return input_event{};
}

struct ControllerEventCall {
    int event;
    _IVKControllerEvent record;
    long deviceId;
    std::string thread;
};

// A device callback that keeps the controller events and where they ran.
class EventCallback : public KeptCalls<ControllerEventCall> {
protected:
    ControllerEventCall Describe(int event, void* param1, void* param2) override {
        return {event, *static_cast<_IVKControllerEvent*>(param1), reinterpret_cast<long>(param2),
                ThreadName()};
    }
};

}  // namespace ivktest

#endif
