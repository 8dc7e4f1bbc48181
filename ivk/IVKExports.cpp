// The functions the host finds by name in the library.
#include <string>

#include "IIVKAudioInputDevice.h"
#include "IIVKControllerDevice.h"
#include "IVKAudioInputEntry.h"
#include "IVKControllerEntry.h"
#include "IVKMIDIEntry.h"

#define IVK_EXPORT extern "C" __attribute__((visibility("default")))

IVK_EXPORT int IVKController_Create() {
    return IVKControllerEntry::GetInstance() ? 1 : 0;
}

IVK_EXPORT IIVKControllerDeviceManager* IVKController_GetDeviceManager() {
    return IVKControllerEntry::GetDeviceManagerInstance();
}

IVK_EXPORT void IVKController_Destroy() {
    IVKControllerEntry::DeleteInstance();
}

IVK_EXPORT int IVKAudioInput_Create() {
    return IVKAudioInputEntry::GetInstance() ? 1 : 0;
}

IVK_EXPORT IIVKAudioInputDeviceManager* IVKAudioInput_GetDeviceManager() {
    return IVKAudioInputEntry::GetDeviceManagerInstance();
}

// The name arrives as the host's string object, by value.
IVK_EXPORT int IVKAudioInput_AddVirtualDevice(std::string name) {
    return IVKAudioInputEntry::AddVirtualDeviceInstance(name) ? 1 : 0;
}

IVK_EXPORT void IVKAudioInput_Destroy() {
    IVKAudioInputEntry::DeleteInstance();
}

IVK_EXPORT int IVKMIDI_Create() {
    return IVKMIDIEntry::GetInstance() ? 1 : 0;
}

IVK_EXPORT IIVKMIDIDeviceManager* IVKMIDI_GetDeviceManager() {
    return IVKMIDIEntry::GetDeviceManagerInstance();
}

IVK_EXPORT void IVKMIDI_Destroy() {
    IVKMIDIEntry::DeleteInstance();
}
