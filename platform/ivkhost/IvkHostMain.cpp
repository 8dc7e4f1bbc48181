// ivkhost: the stand-in TV host of the input-device manager.
//   ivkhost --library PATH
// One JSON command per line on standard input, one answer line per command
// ({"ok": bool, ...}) and one line per callback ({"done": "notice" | "input",
// ...}) on standard output; the library's log goes to standard error.
// Commands: {"cmd": "controller.create" | "controller.destroy" | "quit"},
// {"cmd": "controller.createDevice", "uid": TEXT},
// {"cmd": "device.setActive" | "device.setInactive" | "device.destroy" | "device.state" |
// "device.stopFF" | "device.ffSupported", "id": N},
// {"cmd": "device.playFF", "id": N, "seconds": S, "strength": PERCENT},
// {"cmd": "device.absRange", "id": N, "code": AXIS}.
#include <dlfcn.h>
#include <json/json.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

#include "IIVKControllerDevice.h"
#include "JsonLineInput.h"
#include "JsonLineOutput.h"
#include "QZRMain.h"

namespace {

const size_t kMaxLine = 64 * 1024;

using jsonlines::emit;

// An integer member of a command; fallback when absent or not an integer.
int Int(const Json::Value& command, const char* key, int fallback) {
    const Json::Value& value = command[key];
    return value.isInt() ? value.asInt() : fallback;
}

// Device arrivals and removals of the controller module.
class NoticePrinter : public IVKCallback {
public:
    int OnCallback(int event, void* param1, void*, void*) override {
        const _IVKDevInfo* info = static_cast<const _IVKDevInfo*>(param1);
        Json::Value line;
        line["done"] = "notice";
        line["event"] = event;
        if (info) {
            line["uid"] = std::string(info->uid, strnlen(info->uid, sizeof info->uid));
            line["name"] = std::string(info->name, strnlen(info->name, sizeof info->name));
            line["status"] = info->status;
            line["profileType"] = info->profileType;
            line["subType"] = info->subType;
        }
        emit(line);
        return 0;
    }
};

// One controller's input events.
class InputPrinter : public IVKCallback {
public:
    int OnCallback(int, void* param1, void* param2, void*) override {
        const _IVKControllerEvent* event = static_cast<const _IVKControllerEvent*>(param1);
        Json::Value line;
        line["done"] = "input";
        line["device"] = static_cast<Json::Int64>(reinterpret_cast<intptr_t>(param2));
        line["type"] = event->type;
        line["code"] = event->code;
        line["value"] = event->value;
        emit(line);
        return 0;
    }
};

struct Library {
    int (*create)() = nullptr;
    IIVKControllerDeviceManager* (*manager)() = nullptr;
    void (*destroy)() = nullptr;

    bool load(const std::string& path, std::string& error) {
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            error = dlerror();
            return false;
        }
        create = reinterpret_cast<int (*)()>(dlsym(handle, "IVKController_Create"));
        manager = reinterpret_cast<IIVKControllerDeviceManager* (*)()>(
            dlsym(handle, "IVKController_GetDeviceManager"));
        destroy = reinterpret_cast<void (*)()>(dlsym(handle, "IVKController_Destroy"));
        if (!create || !manager || !destroy) {
            error = "the library lacks the controller functions";
            return false;
        }
        return true;
    }
};

class Host {
public:
    explicit Host(Library& library) : m_library(library) {}

    // The answer to one command; quit set for "quit".
    Json::Value run(const Json::Value& command, bool& quit) {
        Json::Value answer;
        answer["ok"] = true;
        const std::string name = command.get("cmd", "").asString();
        if (name == "controller.create") {
            answer["result"] = m_library.create();
            if (IIVKControllerDeviceManager* manager = m_library.manager())
                manager->RegisterCallback(&m_notices);
        } else if (name == "controller.destroy") {
            if (IIVKControllerDeviceManager* manager = m_library.manager())
                manager->UnregisterCallback(&m_notices);
            m_library.destroy();
            m_devices.clear();
        } else if (name == "controller.createDevice") {
            IIVKControllerDeviceManager* manager = m_library.manager();
            IIVKControllerDevice* device =
                manager ? manager->CreateDevice(command.get("uid", "").asString().c_str()) : nullptr;
            answer["id"] = device ? device->GetID() : -1;
            if (device) {
                device->RegisterCallback(&m_input);
                m_devices[device->GetID()] = device;
            }
        } else if (name.rfind("device.", 0) == 0) {
            const auto found = m_devices.find(Int(command, "id", -1));
            if (found == m_devices.end()) {
                answer["ok"] = false;
                answer["error"] = "no such device";
            } else if (name == "device.setActive") {
                answer["result"] = found->second->SetActive();
            } else if (name == "device.setInactive") {
                found->second->SetInactive();
            } else if (name == "device.state") {
                answer["state"] = found->second->GetState();
            } else if (name == "device.playFF") {
                answer["result"] =
                    found->second->PlayFFEffect(Int(command, "seconds", -1), Int(command, "strength", -1));
            } else if (name == "device.stopFF") {
                answer["result"] = found->second->StopFFEffect();
            } else if (name == "device.ffSupported") {
                answer["supported"] = found->second->IsFFEffectSupported();
            } else if (name == "device.absRange") {
                long maximum = 0, minimum = 0;
                answer["result"] =
                    found->second->GetABSValueRange(Int(command, "code", -1), maximum, minimum);
                answer["max"] = static_cast<Json::Int64>(maximum);
                answer["min"] = static_cast<Json::Int64>(minimum);
            } else if (name == "device.destroy") {
                found->second->SetInactive();
                found->second->UnregisterCallback(&m_input);
                m_library.manager()->DestroyDevice(found->first);
                m_devices.erase(found);
            } else {
                answer["ok"] = false;
                answer["error"] = "unknown command";
            }
        } else if (name == "quit") {
            quit = true;
        } else {
            answer["ok"] = false;
            answer["error"] = "unknown command";
        }
        return answer;
    }

private:
    Library& m_library;
    NoticePrinter m_notices;
    InputPrinter m_input;
    std::map<int, IIVKControllerDevice*> m_devices;
};

}  // namespace

int Main() {
    if (gArgc != 3 || std::string(gArgv[1]) != "--library") {
        std::fprintf(stderr, "usage: ivkhost --library PATH\n");
        return 2;
    }
    Library library;
    std::string error;
    if (!library.load(gArgv[2], error)) {
        std::fprintf(stderr, "ivkhost: %s\n", error.c_str());
        return 1;
    }
    Host host(library);
    Json::Value ready;
    ready["ready"] = true;
    emit(ready);
    bool quit = false;
    Json::Value command;
    std::string problem;
    while (!quit && jsonlines::readCommand(std::cin, kMaxLine, command, problem)) {
        Json::Value answer;
        if (!problem.empty()) {
            answer["ok"] = false;
            answer["error"] = problem;
        } else {
            answer = host.run(command, quit);
        }
        emit(answer);
    }
    library.destroy();
    return 0;
}
