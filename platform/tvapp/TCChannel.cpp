#include "TCChannel.h"

#include <algorithm>
#include <cstring>

#include "TvState.h"

bool TCChannel::GetChannelName(unsigned char* buffer, int& length) const {
    if (!buffer || length < 0) return false;
    const size_t copied = std::min(static_cast<size_t>(length), m_name.size());
    std::memcpy(buffer, m_name.data(), copied);
    length = static_cast<int>(copied);
    return true;
}

int TCChannel::GetTVMode(int channelType) {
    const int mode = channelType - tvapp::kDigitalTypeBase;
    return tvapp::sourceTypeOfMode(mode) < 0 ? -1 : mode;
}

int TCChannel::GetDigitalChType(int tvMode) {
    return tvapp::sourceTypeOfMode(tvMode) < 0 ? -1 : tvapp::kDigitalTypeBase + tvMode;
}

void TCChannel::Fill(int mode, int major, int minor, bool digital, bool scrambled, int serviceType, int ptc,
                     int programNumber, const std::string& nameUtf16be) {
    m_mode = mode;
    m_major = major;
    m_minor = minor;
    m_digital = digital;
    m_scrambled = scrambled;
    m_serviceType = serviceType;
    m_ptc = ptc;
    m_programNumber = programNumber;
    m_name = nameUtf16be;
}
