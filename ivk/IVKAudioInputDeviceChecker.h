#ifndef IVK_IVKAUDIOINPUTDEVICECHECKER_H
#define IVK_IVKAUDIOINPUTDEVICECHECKER_H

#include "IVKAudioInputSettings.h"
#include "IVKDeviceChecker.h"

// Refuses the maker's own camera microphones; accepts every other card.
class IVKAudioInputDeviceChecker : public IVKDeviceChecker {
public:
    explicit IVKAudioInputDeviceChecker(const IVKAudioInputSettings& settings = IVKAudioInputSettings())
        : m_settings(settings) {}

protected:
    int t_CheckDevice(_IVKDetailDevInfo* record) override;

private:
    IVKAudioInputSettings m_settings;
};

#endif
