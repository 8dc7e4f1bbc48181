#include "TvState.h"

namespace tvapp {

namespace {

struct ModeRow {
    int mode;
    int sourceType;
    const char* antenna;
};

const ModeRow kModes[] = {{0, 2, "AIR"},       {1, 4, "CABLE"},          {2, 6, "POD"},
                          {3, 7, "SATELLITE"}, {4, 8, "FREESAT"},        {5, 9, "CANALDIGITALSAT"},
                          {6, 10, "TIVUSAT"},  {7, 11, "CD_TVV"},        {8, 14, "ASTRA_HD_PLUS"},
                          {9, 15, "TNTSAT"},   {10, 16, "DIGITAL_PLUS"}, {11, 17, "CYFRA_PLUS"},
                          {12, 18, "DSMART"},  {13, 19, "DIGITURK"},     {19, 22, "CI_OP_1"},
                          {20, 23, "CI_OP_2"}, {22, 12, "BS"},           {23, 13, "CS"}};

void appendUtf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | cp >> 6));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | cp >> 12));
        out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | cp >> 18));
        out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace

int sourceTypeOfMode(int mode) {
    for (const ModeRow& row : kModes)
        if (row.mode == mode) return row.sourceType;
    return -1;
}

int modeOfSourceType(int sourceType) {
    for (const ModeRow& row : kModes)
        if (row.sourceType == sourceType) return row.mode;
    return -1;
}

const char* antennaOfMode(int mode) {
    for (const ModeRow& row : kModes)
        if (row.mode == mode) return row.antenna;
    return nullptr;
}

void LookupHold::hold() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_held = true;
}

void LookupHold::release() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_held = false;
    }
    m_changed.notify_all();
}

bool LookupHold::waiting() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_waiting;
}

void LookupHold::waitIfHeld() {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_held || m_waiting) return;
    m_waiting = true;
    m_changed.wait_for(lock, std::chrono::minutes(1), [this] { return !m_held; });
    m_held = false;
    m_waiting = false;
}

long long TvState::utcNow() const {
    if (!clockRunning) return clockUtc;
    return clockUtc +
           std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - clockSetAt)
               .count();
}

const ChannelData* TvState::findChannel(int mode, int major, int minor) const {
    for (const ChannelData& channel : channels)
        if (channel.mode == mode && channel.major == major && channel.minor == minor) return &channel;
    return nullptr;
}

TvState& state() {
    static TvState* tv = new TvState;  // used until the process ends
    return *tv;
}

std::string utf16beToUtf8(const std::string& bytes) {
    std::string out;
    const size_t units = bytes.size() / 2;
    auto unit = [&](size_t i) {
        return static_cast<unsigned>(static_cast<unsigned char>(bytes[2 * i]) << 8 |
                                     static_cast<unsigned char>(bytes[2 * i + 1]));
    };
    for (size_t i = 0; i < units; ++i) {
        const unsigned u = unit(i);
        if (u == 0 || u == '\n' || u == '\r') break;
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF) {
            appendUtf8(out, 0x10000 + ((u & 0x3FF) << 10 | (unit(i + 1) & 0x3FF)));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            appendUtf8(out, 0xFFFD);
        } else {
            appendUtf8(out, u);
        }
    }
    return out;
}

}  // namespace tvapp
