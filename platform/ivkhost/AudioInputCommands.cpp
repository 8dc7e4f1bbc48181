#include "AudioInputCommands.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

const int kMaxReadBytes = 64 * 1024;

int Int(const Json::Value& command, const char* key, int fallback) {
    const Json::Value& value = command[key];
    return value.isInt() ? value.asInt() : fallback;
}

Json::Value Error(const char* text) {
    Json::Value answer;
    answer["ok"] = false;
    answer["error"] = text;
    return answer;
}

std::string Hex(const unsigned char* bytes, size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * size);
    for (size_t i = 0; i < size; ++i) {
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 0xf]);
    }
    return text;
}

}  // namespace

AudioInputCommands::AudioInputCommands(void* handle) {
    if (!handle) return;
    m_create = reinterpret_cast<int (*)()>(dlsym(handle, "IVKAudioInput_Create"));
    m_manager =
        reinterpret_cast<IIVKAudioInputDeviceManager* (*)()>(dlsym(handle, "IVKAudioInput_GetDeviceManager"));
    m_addVirtual = reinterpret_cast<int (*)(std::string)>(dlsym(handle, "IVKAudioInput_AddVirtualDevice"));
    m_destroy = reinterpret_cast<void (*)()>(dlsym(handle, "IVKAudioInput_Destroy"));
}

AudioInputCommands::~AudioInputCommands() {
    if (m_destroy) m_destroy();
}

bool AudioInputCommands::Handles(const std::string& name) {
    return name.rfind("audio.", 0) == 0 || name.rfind("mic.", 0) == 0;
}

Json::Value AudioInputCommands::Run(const std::string& name, const Json::Value& command) {
    if (!m_create || !m_manager || !m_addVirtual || !m_destroy)
        return Error("the library lacks the audio-input functions");
    if (name.rfind("mic.", 0) == 0) return m_RunDevice(name, command);
    Json::Value answer;
    answer["ok"] = true;
    IIVKAudioInputDeviceManager* manager = m_manager();
    if (name == "audio.create") {
        answer["result"] = m_create();
        if ((manager = m_manager())) manager->RegisterCallback(&m_notices);
    } else if (name == "audio.destroy") {
        if (manager) manager->UnregisterCallback(&m_notices);
        m_destroy();
        m_devices.clear();
    } else if (name == "audio.addVirtual") {
        const bool made = manager != nullptr;
        answer["result"] = m_addVirtual(command.get("name", "").asString());
        // A module this call made has its notices printed from now on.
        if (!made && (manager = m_manager())) manager->RegisterCallback(&m_notices);
    } else if (name == "audio.isConnected") {
        answer["connected"] = manager && manager->IsConnected(command.get("uid", "").asString().c_str());
    } else if (name == "audio.createDevice") {
        IIVKAudioInputDevice* device =
            manager ? manager->CreateDevice(command.get("uid", "").asString().c_str()) : nullptr;
        answer["id"] = device ? device->GetID() : -1;
        if (device) m_devices[device->GetID()] = device;
    } else if (name == "audio.enabled") {
        _IVKDevInfo info{};
        int id = -1;
        answer["result"] = manager ? manager->GetEnabledDeviceInfo(info, id, Int(command, "order", 0)) : -1;
        answer["uid"] = std::string(info.uid, strnlen(info.uid, sizeof info.uid));
        answer["id"] = id;
    } else {
        return Error("unknown command");
    }
    return answer;
}

Json::Value AudioInputCommands::m_RunDevice(const std::string& name, const Json::Value& command) {
    const auto found = m_devices.find(Int(command, "id", -1));
    if (found == m_devices.end()) return Error("no such device");
    IIVKAudioInputDevice* device = found->second;
    Json::Value answer;
    answer["ok"] = true;
    if (name == "mic.enable") {
        const AudioInputFormat format{Int(command, "flags", 0), Int(command, "rate", 16000),
                                      Int(command, "bufferTime", 0), Int(command, "periods", 0), 0};
        answer["result"] = device->EnableAudioIn(format);
    } else if (name == "mic.disable") {
        answer["result"] = device->DisableAudioIn();
    } else if (name == "mic.format") {
        AudioInputFormat format{};
        answer["result"] = device->GetAudioInFormat(format);
        answer["flags"] = format.flags;
        answer["rate"] = format.sampleRate;
        answer["bufferTime"] = format.bufferTime;
        answer["periods"] = format.periodCount;
        answer["chunkSize"] = format.chunkSize;
    } else if (name == "mic.setLevel") {
        answer["result"] = device->SetAudioInVolumeLevel(Int(command, "level", -1));
        answer["level"] = device->GetAudioInVolumeLevel();
    } else if (name == "mic.read") {
        const int size = Int(command, "size", 0);
        if (size <= 0 || size > kMaxReadBytes) return Error("size out of range");
        const std::unique_ptr<unsigned char[]> buffer(new unsigned char[size]());
        const int result = device->Read(buffer.get(), static_cast<unsigned int>(size));
        answer["result"] = result;
        // A read fills whole frames, at most one period.
        AudioInputFormat format{};
        size_t filled = 0;
        if (result == 0 && device->GetAudioInFormat(format) == 0) {
            const int frameBytes =
                ((format.flags & AUDIOINPUT_FLAG_STEREO) + 1) * (format.flags & AUDIOINPUT_FLAG_8BIT ? 1 : 2);
            filled = static_cast<size_t>(std::min(size / frameBytes * frameBytes, format.chunkSize));
        }
        answer["hex"] = Hex(buffer.get(), filled);
    } else if (name == "mic.destroy") {
        m_manager()->DestroyDevice(found->first);
        m_devices.erase(found);
    } else {
        return Error("unknown command");
    }
    return answer;
}
