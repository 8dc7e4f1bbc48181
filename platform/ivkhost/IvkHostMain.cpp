// ivkhost: the stand-in TV host of the input-device manager.
//   ivkhost --library PATH [--audio-wav PATH]
// One JSON command per line on standard input, one answer line per command
// ({"ok": bool, ...}) and one line per callback ({"done": "notice" | "input"
// | "midi", ...}) on standard output; the library's log goes to standard
// error. The host's audio output (the MIDI synthesizer's sound) is written
// to the WAV file, in real time.
// Commands: {"cmd": "controller.create" | "controller.destroy" | "controller.wifiStatus" | "quit"},
// {"cmd": "controller.createDevice", "uid": TEXT},
// {"cmd": "device.setActive" | "device.setInactive" | "device.destroy" | "device.state" |
// "device.stopFF" | "device.ffSupported", "id": N},
// {"cmd": "device.playFF", "id": N, "seconds": S, "strength": PERCENT},
// {"cmd": "device.absRange", "id": N, "code": AXIS},
// {"cmd": "midi.create" | "midi.destroy" | "midi.fileStatus"},
// {"cmd": "midi.createDevice", "uid": TEXT}, {"cmd": "midi.destroyDevice", "id": N},
// {"cmd": "midi.send", "id": N, "type": T, "channel": C, "param": P, "value": V},
// {"cmd": "midi.startStream" | "midi.stopStream", "source": END, "destination": END}
// with END {"type": 0 device | 1 synthesizer | 2 file, "id": N, "name": PATH};
// the microphone commands of AudioInputCommands.h.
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

#include "AudioInputCommands.h"
#include "CMediaManager.h"
#include "IIVKControllerDevice.h"
#include "IIVKMIDIDevice.h"
#include "JsonLineInput.h"
#include "JsonLineOutput.h"
#include "NoticePrinter.h"
#include "QZRMain.h"

namespace {

const size_t kMaxLine = 64 * 1024;

using jsonlines::emit;

// An integer member of a command; fallback when absent or not an integer.
int Int(const Json::Value& command, const char* key, int fallback) {
    const Json::Value& value = command[key];
    return value.isInt() ? value.asInt() : fallback;
}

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

// A MIDI device's messages.
class MIDIPrinter : public IVKCallback {
public:
    int OnCallback(int event, void* param1, void* param2, void*) override {
        const _MIDIMessage* message = static_cast<const _MIDIMessage*>(param2);
        Json::Value line;
        line["done"] = "midi";
        line["event"] = event;
        line["device"] = param1 ? *static_cast<const int*>(param1) : -1;
        if (message) {
            line["channel"] = message->channel;
            line["param"] = message->param;
            line["value"] = message->value;
        }
        emit(line);
        return 0;
    }
};

_MIDIDeviceInfo StreamEnd(const Json::Value& end) {
    _MIDIDeviceInfo info{};
    info.type = end.get("type", -1).asInt();
    info.id = end.get("id", -1).asInt();
    const std::string name = end.get("name", "").asString();
    snprintf(info.name, sizeof info.name, "%s", name.c_str());
    return info;
}

struct Library {
    void* handle = nullptr;
    int (*create)() = nullptr;
    IIVKControllerDeviceManager* (*manager)() = nullptr;
    void (*destroy)() = nullptr;
    int (*midiCreate)() = nullptr;
    IIVKMIDIDeviceManager* (*midiManager)() = nullptr;
    void (*midiDestroy)() = nullptr;

    bool load(const std::string& path, std::string& error) {
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            error = dlerror();
            return false;
        }
        create = reinterpret_cast<int (*)()>(dlsym(handle, "IVKController_Create"));
        manager = reinterpret_cast<IIVKControllerDeviceManager* (*)()>(
            dlsym(handle, "IVKController_GetDeviceManager"));
        destroy = reinterpret_cast<void (*)()>(dlsym(handle, "IVKController_Destroy"));
        midiCreate = reinterpret_cast<int (*)()>(dlsym(handle, "IVKMIDI_Create"));
        midiManager =
            reinterpret_cast<IIVKMIDIDeviceManager* (*)()>(dlsym(handle, "IVKMIDI_GetDeviceManager"));
        midiDestroy = reinterpret_cast<void (*)()>(dlsym(handle, "IVKMIDI_Destroy"));
        if (!create || !manager || !destroy || !midiCreate || !midiManager || !midiDestroy) {
            error = "the library lacks the controller or MIDI functions";
            return false;
        }
        return true;
    }
};

class Host {
public:
    explicit Host(Library& library) : m_library(library), m_audio(library.handle) {}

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
        } else if (name == "controller.wifiStatus") {
            IIVKControllerDeviceManager* manager = m_library.manager();
            answer["status"] = manager ? manager->GetWiFiGamepadStatus() : -1;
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
        } else if (AudioInputCommands::Handles(name)) {
            answer = m_audio.Run(name, command);
        } else if (name.rfind("midi.", 0) == 0) {
            runMIDI(name, command, answer);
        } else if (name == "quit") {
            quit = true;
        } else {
            answer["ok"] = false;
            answer["error"] = "unknown command";
        }
        return answer;
    }

    void runMIDI(const std::string& name, const Json::Value& command, Json::Value& answer) {
        IIVKMIDIDeviceManager* manager = m_library.midiManager();
        if (name == "midi.create") {
            answer["result"] = m_library.midiCreate();
            if ((manager = m_library.midiManager())) manager->RegisterCallback(&m_notices);
            return;
        }
        if (name == "midi.destroy") {
            if (manager) manager->UnregisterCallback(&m_notices);
            m_library.midiDestroy();
            m_midiDevices.clear();
            return;
        }
        if (!manager) {
            answer["ok"] = false;
            answer["error"] = "no MIDI module";
        } else if (name == "midi.createDevice") {
            IIVKMIDIDevice* device = manager->CreateDevice(command.get("uid", "").asString().c_str());
            answer["id"] = device ? device->GetID() : -1;
            if (device) {
                device->RegisterCallback(&m_midi);
                m_midiDevices[device->GetID()] = device;
            }
        } else if (name == "midi.startStream" || name == "midi.stopStream") {
            _MIDIDeviceInfo source = StreamEnd(command["source"]),
                            destination = StreamEnd(command["destination"]);
            answer["result"] = name == "midi.startStream" ? manager->StartStream(&source, &destination)
                                                          : manager->StopStream(&source, &destination);
        } else if (name == "midi.fileStatus") {
            answer["result"] = manager->GetFilePlayStatus();
        } else {
            const auto found = m_midiDevices.find(command.get("id", -1).asInt());
            if (found == m_midiDevices.end()) {
                answer["ok"] = false;
                answer["error"] = "no such device";
            } else if (name == "midi.send") {
                _MIDIMessage message{};
                message.channel = command.get("channel", 0).asInt();
                message.param = command.get("param", 0).asInt();
                message.value = command.get("value", 0).asInt();
                answer["result"] = found->second->SendMessage(
                    static_cast<MIDIEventType>(command.get("type", 0).asInt()), message);
            } else if (name == "midi.destroyDevice") {
                found->second->UnregisterCallback(&m_midi);
                manager->DestroyDevice(found->first);
                m_midiDevices.erase(found);
            } else {
                answer["ok"] = false;
                answer["error"] = "unknown command";
            }
        }
    }

private:
    Library& m_library;
    AudioInputCommands m_audio;
    NoticePrinter m_notices;
    InputPrinter m_input;
    MIDIPrinter m_midi;
    std::map<int, IIVKControllerDevice*> m_devices;
    std::map<int, IIVKMIDIDevice*> m_midiDevices;
};

}  // namespace

int Main() {
    const bool withAudio = gArgc == 5 && std::string(gArgv[3]) == "--audio-wav";
    if ((gArgc != 3 && !withAudio) || std::string(gArgv[1]) != "--library") {
        std::fprintf(stderr, "usage: ivkhost --library PATH [--audio-wav PATH]\n");
        return 2;
    }
    if (withAudio) CMediaManager::SetOutputPath(gArgv[4]);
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
    library.midiDestroy();
    library.destroy();
    return 0;
}
