#include "TCProgram.h"

#include <algorithm>
#include <cstring>

namespace {

bool copyOut(const std::string& from, unsigned char* buffer, int& length) {
    if (!buffer || length < 0) return false;
    const size_t copied = std::min(static_cast<size_t>(length), from.size());
    std::memcpy(buffer, from.data(), copied);
    length = static_cast<int>(copied);
    return true;
}

}  // namespace

bool TCProgram::GetTitle(unsigned char* buffer, int& length) const {
    return copyOut(m_title, buffer, length);
}

bool TCProgram::GetExtendedText(unsigned char* buffer, int& length) const {
    return copyOut(m_text, buffer, length);
}

bool TCProgram::GetSeriesInfo(TTSeriesItem& item, int) const {
    if (!m_hasSeries) return false;
    item.SetText(m_series);
    return true;
}

void TCProgram::GetCRIDs(std::vector<std::string>& crids, int type) const {
    if (type == 0) crids.insert(crids.end(), m_crids.begin(), m_crids.end());
}

void TCProgram::Fill(int mode, int major, int minor, int eventId, uint32_t start, uint32_t end,
                     const std::string& title, const std::string& text, bool freeCA, bool hasSeries,
                     const std::string& series, const std::vector<std::string>& crids) {
    m_mode = mode;
    m_major = major;
    m_minor = minor;
    m_eventId = eventId;
    m_start = start;
    m_end = end;
    m_title = title;
    m_text = text;
    m_freeCA = freeCA;
    m_hasSeries = hasSeries;
    m_series = series;
    m_crids = crids;
}
