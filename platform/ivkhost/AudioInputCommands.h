#ifndef IVKHOST_AUDIOINPUTCOMMANDS_H
#define IVKHOST_AUDIOINPUTCOMMANDS_H

#include <json/json.h>

#include <map>
#include <string>

#include "IIVKAudioInputDevice.h"
#include "NoticePrinter.h"

// The host's commands of the audio-input module (its notices are printed
// as {"done": "notice", ...} lines):
// {"cmd": "audio.create" | "audio.destroy"},
// {"cmd": "audio.addVirtual" | "audio.createDevice" | "audio.isConnected", "name"/"uid": TEXT},
// {"cmd": "audio.enabled", "order": N} (uid and id of the device holding the right),
// {"cmd": "mic.enable", "id": N, "flags": F, "rate": HZ, "bufferTime": US, "periods": P},
// {"cmd": "mic.disable" | "mic.format" | "mic.destroy", "id": N},
// {"cmd": "mic.setLevel", "id": N, "level": PERCENT},
// {"cmd": "mic.read", "id": N, "size": BYTES} (the bytes read, as "hex"; at most 64 KiB).
class AudioInputCommands {
public:
    // handle: the loaded library; a library without the functions answers
    // every command with an error.
    explicit AudioInputCommands(void* handle);
    // Destroys the module when it exists.
    ~AudioInputCommands();
    static bool Handles(const std::string& name);
    Json::Value Run(const std::string& name, const Json::Value& command);

private:
    Json::Value m_RunDevice(const std::string& name, const Json::Value& command);

    int (*m_create)() = nullptr;
    IIVKAudioInputDeviceManager* (*m_manager)() = nullptr;
    int (*m_addVirtual)(std::string) = nullptr;
    void (*m_destroy)() = nullptr;
    NoticePrinter m_notices;
    std::map<int, IIVKAudioInputDevice*> m_devices;
};

#endif
