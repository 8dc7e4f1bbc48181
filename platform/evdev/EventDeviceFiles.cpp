#include "EventDeviceFiles.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

// A read of an empty node waits at most this long, so a reader that never
// polled cannot hold a worker for ever.
const auto kReadWait = std::chrono::seconds(2);
const auto kReadSlice = std::chrono::milliseconds(100);
const size_t kMaxPolls = 64;
const size_t kMaxName = 32;

void SetBit(std::vector<unsigned char>& bits, unsigned int bit, bool on = true) {
    if (bit / 8 >= bits.size()) return;
    if (on)
        bits[bit / 8] |= static_cast<unsigned char>(1u << (bit % 8));
    else
        bits[bit / 8] &= static_cast<unsigned char>(~(1u << (bit % 8)));
}

bool HasBit(const std::vector<unsigned char>& bits, unsigned int bit) {
    return bit / 8 < bits.size() && (bits[bit / 8] >> (bit % 8)) & 1;
}

bool AnyBit(const std::vector<unsigned char>& bits) {
    return std::any_of(bits.begin(), bits.end(), [](unsigned char byte) { return byte != 0; });
}

// Copies the bits the caller's buffer holds; the rest of it is cleared.
// The kernel answers with the number of bytes copied.
int CopyBits(const std::vector<unsigned char>& bits, void* data, unsigned int size) {
    memset(data, 0, size);
    const size_t length = std::min<size_t>(size, bits.size());
    memcpy(data, bits.data(), length);
    return static_cast<int>(length);
}

bool IsName(const std::string& name) {
    return !name.empty() && name.size() <= kMaxName && std::all_of(name.begin(), name.end(), [](char c) {
        return isalnum(static_cast<unsigned char>(c));
    });
}

// A list of integers within first..last; false when it is not one.
bool Integers(const Json::Value& list, int first, int last, std::vector<int>& out) {
    if (list.isNull()) return true;
    if (!list.isArray()) return false;
    for (const Json::Value& item : list) {
        if (!item.isInt() || item.asInt() < first || item.asInt() > last) return false;
        out.push_back(item.asInt());
    }
    return true;
}

Json::Value Describe(const ff_effect& effect) {
    Json::Value record;
    record["op"] = "upload";
    record["id"] = effect.id;
    record["type"] = effect.type;
    record["direction"] = effect.direction;
    record["length"] = effect.replay.length;
    record["delay"] = effect.replay.delay;
    auto envelope = [&](const ff_envelope& shape) {
        record["attackLength"] = shape.attack_length;
        record["attackLevel"] = shape.attack_level;
        record["fadeLength"] = shape.fade_length;
        record["fadeLevel"] = shape.fade_level;
    };
    switch (effect.type) {
        case FF_RUMBLE:
            record["strong"] = effect.u.rumble.strong_magnitude;
            record["weak"] = effect.u.rumble.weak_magnitude;
            break;
        case FF_CONSTANT:
            record["level"] = effect.u.constant.level;
            envelope(effect.u.constant.envelope);
            break;
        case FF_PERIODIC:
            record["waveform"] = effect.u.periodic.waveform;
            record["period"] = effect.u.periodic.period;
            record["magnitude"] = effect.u.periodic.magnitude;
            record["offset"] = effect.u.periodic.offset;
            envelope(effect.u.periodic.envelope);
            break;
        case FF_SPRING:
        case FF_DAMPER:
        case FF_FRICTION:
        case FF_INERTIA:
            for (const ff_condition_effect& condition : effect.u.condition) {
                Json::Value side;
                side["rightSaturation"] = condition.right_saturation;
                side["leftSaturation"] = condition.left_saturation;
                side["rightCoefficient"] = condition.right_coeff;
                side["leftCoefficient"] = condition.left_coeff;
                side["deadband"] = condition.deadband;
                side["centre"] = condition.center;
                record["conditions"].append(side);
            }
            break;
        default:
            break;
    }
    return record;
}

Json::Value Failure(const std::string& error) {
    Json::Value answer;
    answer["ok"] = false;
    answer["error"] = error;
    return answer;
}

}  // namespace

bool EventDeviceFiles::Load(const Json::Value& fixture, std::string& error) {
    const Json::Value& nodes = fixture["nodes"];
    if (!nodes.isArray() || nodes.size() > kMaxNodes) {
        error = "the fixture needs a list of at most 32 nodes";
        return false;
    }
    for (const Json::Value& entry : nodes) {
        auto node = std::make_unique<Node>();
        node->name = entry.get("name", "").asString();
        std::vector<int> keys, down, ff;
        if (!IsName(node->name) || Find(node->name.c_str()) || !Integers(entry["keys"], 0, KEY_MAX, keys) ||
            !Integers(entry["down"], 0, KEY_MAX, down) || !Integers(entry["ff"], 0, FF_MAX, ff) ||
            (!entry["axes"].isArray() && !entry["axes"].isNull())) {
            error = "a node needs a unique alphanumeric name and lists of key, axis and effect codes";
            return false;
        }
        for (int key : keys) SetBit(node->keyBits, key);
        for (int key : down) SetBit(node->keyState, key);
        for (int bit : ff) SetBit(node->ffBits, bit);
        for (const Json::Value& axis : entry["axes"]) {
            const int code = axis.get("code", -1).asInt();
            if (!axis.isObject() || code < 0 || code > ABS_MAX) {
                error = "an axis needs a code of 0 to 63";
                return false;
            }
            SetBit(node->absBits, code);
            node->abs[code] = {axis.get("value", 0).asInt(), axis.get("min", 0).asInt(),
                               axis.get("max", 0).asInt(),   axis.get("fuzz", 0).asInt(),
                               axis.get("flat", 0).asInt(),  axis.get("resolution", 0).asInt()};
        }
        const int effects = entry.get("effects", 16).asInt();
        if (effects < 1 || effects > 256) {
            error = "a node holds 1 to 256 effects";
            return false;
        }
        node->maxEffects = static_cast<unsigned int>(effects);
        m_nodes.push_back(std::move(node));
    }
    return true;
}

fuse_operations EventDeviceFiles::Operations() {
    fuse_operations operations{};
    operations.init = Init;
    operations.getattr = GetAttr;
    operations.readdir = ReadDir;
    operations.open = Open;
    operations.read = Read;
    operations.write = Write;
    operations.poll = Poll;
    operations.ioctl = Ioctl;
    // The served nodes stay what they are: nothing is made, removed or
    // renamed in the folder.
    operations.mknod = Refuse;
    operations.unlink = [](const char*) { return -EPERM; };
    operations.rename = [](const char*, const char*, unsigned int) { return -EPERM; };
    operations.symlink = [](const char*, const char*) { return -EPERM; };
    operations.link = [](const char*, const char*) { return -EPERM; };
    operations.chmod = [](const char*, mode_t, fuse_file_info*) { return -EPERM; };
    operations.chown = [](const char*, uid_t, gid_t, fuse_file_info*) { return -EPERM; };
    operations.create = [](const char*, mode_t, fuse_file_info*) { return -EPERM; };
    operations.mkdir = [](const char*, mode_t) { return -EPERM; };
    return operations;
}

void* EventDeviceFiles::Init(fuse_conn_info*, fuse_config* config) {
    // Unplugging must show at once: nothing about names is cached.
    config->entry_timeout = 0;
    config->attr_timeout = 0;
    config->negative_timeout = 0;
    config->direct_io = 1;
    return fuse_get_context()->private_data;
}

EventDeviceFiles& EventDeviceFiles::Self() {
    return *static_cast<EventDeviceFiles*>(fuse_get_context()->private_data);
}

EventDeviceFiles::Node* EventDeviceFiles::Find(const char* path) {
    if (*path == '/') ++path;
    for (const auto& node : m_nodes)
        if (node->name == path && !node->unplugged) return node.get();
    return nullptr;
}

void EventDeviceFiles::Record(Node& node, Json::Value record) {
    if (node.records.size() < kMaxRecords) node.records.append(std::move(record));
}

void EventDeviceFiles::WakeLocked(Node& node) {
    for (fuse_pollhandle* handle : node.polls) {
        fuse_notify_poll(handle);
        fuse_pollhandle_destroy(handle);
    }
    node.polls.clear();
    m_changed.notify_all();
}

int EventDeviceFiles::GetAttr(const char* path, struct stat* status, fuse_file_info*) {
    EventDeviceFiles& self = Self();
    memset(status, 0, sizeof *status);
    if (strcmp(path, "/") == 0) {
        status->st_mode = S_IFDIR | 0755;
        status->st_nlink = 2;
        return 0;
    }
    std::lock_guard<std::mutex> hold(self.m_lock);
    if (!self.Find(path)) return -ENOENT;
    // A regular file: a device file would be opened by the kernel's own
    // driver of its numbers, never reaching this file system.
    status->st_mode = S_IFREG | 0660;
    status->st_nlink = 1;
    return 0;
}

int EventDeviceFiles::ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*,
                              fuse_readdir_flags) {
    EventDeviceFiles& self = Self();
    if (strcmp(path, "/") != 0) return -ENOTDIR;
    fill(buffer, ".", nullptr, 0, fuse_fill_dir_flags{});
    fill(buffer, "..", nullptr, 0, fuse_fill_dir_flags{});
    std::lock_guard<std::mutex> hold(self.m_lock);
    for (const auto& node : self.m_nodes)
        if (!node->unplugged) fill(buffer, node->name.c_str(), nullptr, 0, fuse_fill_dir_flags{});
    return 0;
}

int EventDeviceFiles::Open(const char* path, fuse_file_info* file) {
    EventDeviceFiles& self = Self();
    std::lock_guard<std::mutex> hold(self.m_lock);
    Node* node = self.Find(path);
    if (!node) return -ENOENT;
    for (size_t i = 0; i < self.m_nodes.size(); ++i)
        if (self.m_nodes[i].get() == node) file->fh = i;
    file->direct_io = 1;
    file->nonseekable = 1;
    return 0;
}

int EventDeviceFiles::Read(const char*, char* buffer, size_t size, off_t, fuse_file_info* file) {
    EventDeviceFiles& self = Self();
    std::unique_lock<std::mutex> hold(self.m_lock);
    Node& node = *self.m_nodes.at(file->fh);
    if (size < sizeof(input_event)) return -EINVAL;
    const auto deadline = std::chrono::steady_clock::now() + kReadWait;
    while (!node.unplugged && node.queue.empty()) {
        if (file->flags & O_NONBLOCK || fuse_interrupted() || std::chrono::steady_clock::now() >= deadline)
            return -EAGAIN;
        self.m_changed.wait_for(hold, kReadSlice);
    }
    if (node.unplugged) return -ENODEV;
    const size_t count = std::min(size / sizeof(input_event), node.queue.size());
    for (size_t i = 0; i < count; ++i) {
        memcpy(buffer + i * sizeof(input_event), &node.queue.front(), sizeof(input_event));
        node.queue.pop_front();
    }
    return static_cast<int>(count * sizeof(input_event));
}

int EventDeviceFiles::Write(const char*, const char* buffer, size_t size, off_t, fuse_file_info* file) {
    EventDeviceFiles& self = Self();
    std::lock_guard<std::mutex> hold(self.m_lock);
    Node& node = *self.m_nodes.at(file->fh);
    if (node.unplugged) return -ENODEV;
    if (size % sizeof(input_event) != 0) return -EINVAL;
    for (size_t offset = 0; offset < size; offset += sizeof(input_event)) {
        input_event event;
        memcpy(&event, buffer + offset, sizeof event);
        Json::Value record;
        record["op"] = "write";
        record["type"] = event.type;
        record["code"] = event.code;
        record["value"] = event.value;
        self.Record(node, record);
    }
    return static_cast<int>(size);
}

int EventDeviceFiles::Poll(const char*, fuse_file_info* file, fuse_pollhandle* handle, unsigned* events) {
    EventDeviceFiles& self = Self();
    std::lock_guard<std::mutex> hold(self.m_lock);
    Node& node = *self.m_nodes.at(file->fh);
    *events = POLLOUT | POLLWRNORM;
    if (node.unplugged)
        *events = POLLERR | POLLHUP;
    else if (!node.queue.empty())
        *events |= POLLIN | POLLRDNORM;
    if (handle) {
        if (node.polls.size() >= kMaxPolls) {
            fuse_pollhandle_destroy(node.polls.front());
            node.polls.erase(node.polls.begin());
        }
        node.polls.push_back(handle);
    }
    return 0;
}

int EventDeviceFiles::Ioctl(const char*, unsigned int request, void*, fuse_file_info* file,
                            unsigned int flags, void* data) {
    EventDeviceFiles& self = Self();
    if (flags & FUSE_IOCTL_COMPAT) return -ENOSYS;
    std::lock_guard<std::mutex> hold(self.m_lock);
    Node& node = *self.m_nodes.at(file->fh);
    if (node.unplugged) return -ENODEV;
    return self.Control(node, request, data);
}

int EventDeviceFiles::Control(Node& node, unsigned int request, void* data) {
    if (_IOC_TYPE(request) != 'E') return -ENOTTY;
    const unsigned int number = _IOC_NR(request);
    const unsigned int size = _IOC_SIZE(request);
    const bool reads = _IOC_DIR(request) & _IOC_READ;
    const bool writes = _IOC_DIR(request) & _IOC_WRITE;
    if (reads && !writes && number >= _IOC_NR(EVIOCGBIT(0, 0)) && number <= _IOC_NR(EVIOCGBIT(EV_MAX, 0))) {
        const unsigned int type = number - _IOC_NR(EVIOCGBIT(0, 0));
        std::vector<unsigned char> types(EV_CNT / 8, 0);
        SetBit(types, EV_SYN);
        SetBit(types, EV_KEY, AnyBit(node.keyBits));
        SetBit(types, EV_ABS, AnyBit(node.absBits));
        SetBit(types, EV_FF, AnyBit(node.ffBits));
        switch (type) {
            case 0:
                return CopyBits(types, data, size);
            case EV_KEY:
                return CopyBits(node.keyBits, data, size);
            case EV_ABS:
                return CopyBits(node.absBits, data, size);
            case EV_FF:
                return CopyBits(node.ffBits, data, size);
            default:
                return CopyBits({}, data, size);
        }
    }
    if (reads && !writes && number >= _IOC_NR(EVIOCGABS(0)) && number <= _IOC_NR(EVIOCGABS(ABS_MAX))) {
        memset(data, 0, size);
        memcpy(data, &node.abs[number - _IOC_NR(EVIOCGABS(0))],
               std::min<size_t>(size, sizeof(input_absinfo)));
        return 0;
    }
    if (reads && !writes && number == _IOC_NR(EVIOCGKEY(0))) return CopyBits(node.keyState, data, size);
    if (reads && !writes && number == _IOC_NR(EVIOCGEFFECTS) && size == sizeof(int)) {
        const int count = static_cast<int>(node.maxEffects);
        memcpy(data, &count, sizeof count);
        return 0;
    }
    // The upload writes the effect's new id back into the caller's record:
    // that reaches the caller only when the request also reads (see the
    // preload library of this folder).
    if (writes && number == _IOC_NR(EVIOCSFF) && size == sizeof(ff_effect))
        return Upload(node, *static_cast<ff_effect*>(data));
    if (writes && !reads && number == _IOC_NR(EVIOCRMFF) && size == sizeof(int)) {
        int id;
        memcpy(&id, data, sizeof id);
        if (node.effects.erase(id) == 0) return -EINVAL;
        Json::Value record;
        record["op"] = "remove";
        record["id"] = id;
        Record(node, record);
        return 0;
    }
    return -EINVAL;
}

int EventDeviceFiles::Upload(Node& node, ff_effect& effect) {
    // The checks of the kernel's force-feedback core.
    if (effect.type < FF_EFFECT_MIN || effect.type > FF_EFFECT_MAX || !HasBit(node.ffBits, effect.type))
        return -EINVAL;
    if (effect.type == FF_PERIODIC &&
        (effect.u.periodic.waveform < FF_WAVEFORM_MIN || effect.u.periodic.waveform > FF_WAVEFORM_MAX ||
         !HasBit(node.ffBits, effect.u.periodic.waveform)))
        return -EINVAL;
    if (effect.id == -1) {
        int id = 0;
        while (node.effects.count(id)) ++id;
        if (static_cast<unsigned int>(id) >= node.maxEffects) return -ENOSPC;
        effect.id = static_cast<int16_t>(id);
    } else {
        const auto found = node.effects.find(effect.id);
        if (found == node.effects.end() || found->second.type != effect.type) return -EINVAL;
    }
    node.effects[effect.id] = effect;
    Record(node, Describe(effect));
    return 0;
}

Json::Value EventDeviceFiles::Command(const Json::Value& command) {
    const std::string name = command.get("cmd", "").asString();
    std::lock_guard<std::mutex> hold(m_lock);
    // An unplugged node keeps its records for the log.
    const std::string wanted = command.get("node", "").asString();
    Node* node = nullptr;
    for (const auto& each : m_nodes)
        if (each->name == wanted && (!each->unplugged || name == "log")) node = each.get();
    if (!node) return Failure("no such node");
    Json::Value answer;
    answer["ok"] = true;
    if (name == "events") {
        const Json::Value& events = command["events"];
        if (!events.isArray() || node->queue.size() + events.size() > kMaxQueued)
            return Failure("the events are no list or do not fit the queue");
        std::vector<input_event> batch;
        for (const Json::Value& item : events) {
            if (!item.isArray() || item.size() != 3 || !item[0].isUInt() || item[0].asUInt() > EV_MAX ||
                !item[1].isUInt() || item[1].asUInt() > 0xffff || !item[2].isInt())
                return Failure("an event is [type, code, value]");
            input_event event{};
            gettimeofday(&event.time, nullptr);
            event.type = static_cast<uint16_t>(item[0].asUInt());
            event.code = static_cast<uint16_t>(item[1].asUInt());
            event.value = item[2].asInt();
            batch.push_back(event);
        }
        for (const input_event& event : batch) {
            if (event.type == EV_KEY) SetBit(node->keyState, event.code, event.value != 0);
            if (event.type == EV_ABS && event.code < ABS_CNT) node->abs[event.code].value = event.value;
            node->queue.push_back(event);
        }
        WakeLocked(*node);
    } else if (name == "unplug") {
        node->unplugged = true;
        node->queue.clear();
        WakeLocked(*node);
    } else if (name == "log") {
        answer["log"] = node->records;
    } else {
        return Failure("unknown command");
    }
    return answer;
}
