#ifndef EVDEV_EVENTDEVICEFILES_H
#define EVDEV_EVENTDEVICEFILES_H

#include <json/json.h>
#include <linux/input.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "FuseMount.h"

// A folder of Linux event devices served in user space, for machines
// without input devices: each node answers reads (queued input events),
// poll, and the event-device requests for its capability bits, axis
// ranges, key state and force-feedback effects. Writes and effect uploads
// and removals are recorded. Nodes can be neither made nor replaced in the
// folder; an unplugged node vanishes, and its open files fail with ENODEV.
//
// The fixture (JSON): {"nodes": [{"name": "event5", "keys": [304, ...],
// "down": [304], "axes": [{"code": 0, "min": 0, "max": 255, "value": 128,
// "fuzz": 0, "flat": 0}], "ff": [80, 81], "effects": 16}]}.
class EventDeviceFiles {
public:
    static const size_t kMaxNodes = 32;
    static const size_t kMaxQueued = 4096;
    static const size_t kMaxRecords = 10000;

    // False (error set) for a fixture that is not of the form above.
    bool Load(const Json::Value& fixture, std::string& error);
    // The operations that serve the folder; their private data is this.
    static fuse_operations Operations();

    // Control commands, one JSON object each, answered with {"ok": bool, ...}:
    // {"cmd": "events", "node": N, "events": [[type, code, value], ...]}
    // queues events (key and axis events also change the node's state);
    // {"cmd": "unplug", "node": N}; {"cmd": "log", "node": N} gives the
    // recorded writes, uploads and removals.
    Json::Value Command(const Json::Value& command);

private:
    struct Node {
        std::string name;
        std::vector<unsigned char> keyBits = std::vector<unsigned char>(KEY_CNT / 8, 0);
        std::vector<unsigned char> keyState = std::vector<unsigned char>(KEY_CNT / 8, 0);
        std::vector<unsigned char> absBits = std::vector<unsigned char>(ABS_CNT / 8, 0);
        std::vector<unsigned char> ffBits = std::vector<unsigned char>(FF_CNT / 8, 0);
        input_absinfo abs[ABS_CNT] = {};
        unsigned int maxEffects = 16;
        std::map<int, ff_effect> effects;
        std::deque<input_event> queue;
        Json::Value records = Json::Value(Json::arrayValue);
        bool unplugged = false;
        std::vector<fuse_pollhandle*> polls;
    };

    static EventDeviceFiles& Self();
    // The node of a path or open file; null when absent or unplugged.
    Node* Find(const char* path);
    void Record(Node& node, Json::Value record);
    void WakeLocked(Node& node);
    int Control(Node& node, unsigned int request, void* data);
    int Upload(Node& node, ff_effect& effect);

    static int GetAttr(const char* path, struct stat* status, fuse_file_info*);
    static int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*,
                       fuse_readdir_flags);
    static int Open(const char* path, fuse_file_info* file);
    static int Read(const char*, char* buffer, size_t size, off_t, fuse_file_info* file);
    static int Write(const char*, const char* buffer, size_t size, off_t, fuse_file_info* file);
    static int Poll(const char*, fuse_file_info* file, fuse_pollhandle* handle, unsigned* events);
    static int Ioctl(const char*, unsigned int request, void*, fuse_file_info* file, unsigned int flags,
                     void* data);
    static int Refuse(const char*, mode_t, dev_t) { return -EPERM; }
    static void* Init(fuse_conn_info*, fuse_config* config);

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::unique_ptr<Node>> m_nodes;
};

#endif
