#ifndef TVAPP_TCPROGRAM_H
#define TVAPP_TCPROGRAM_H

#include <cstdint>
#include <string>
#include <vector>

#include "TCChannel.h"

class TCSerializable {
public:
    virtual ~TCSerializable() = default;
};
class TISerializable {
public:
    virtual ~TISerializable() = default;
};
namespace QZR0400 {
class PISerializable {
public:
    virtual ~PISerializable() = default;
};
}  // namespace QZR0400

// The channel number a programme belongs to.
class TCChNumber : public TCObject {
public:
    int Major() const { return m_major; }
    int Minor() const { return m_minor; }

protected:
    int m_major = 0;
    int m_minor = 0;
};

// One programme of the guide cache (a copy).
class TCProgram : public TCChNumber {
public:
    // The series a programme belongs to, filled by GetSeriesInfo.
    class TTSeriesItem : public TCSerializable, public TISerializable, public QZR0400::PISerializable {
    public:
        // The series text, big-endian UTF-16, and its length in bytes.
        const unsigned char* Text() const { return reinterpret_cast<const unsigned char*>(m_text.data()); }
        int Length() const { return static_cast<int>(m_text.size()); }
        void SetText(const std::string& utf16be) { m_text = utf16be; }

    private:
        std::string m_text;
    };

    TCProgram() = default;
    TCProgram(const TCProgram&) = default;
    TCProgram& operator=(const TCProgram&) = default;

    // UNIX seconds.
    uint32_t StartTime() const { return m_start; }
    uint32_t EndTime() const { return m_end; }
    int EventId() const { return m_eventId; }
    // Bytes of big-endian UTF-16; Get* copy at most length bytes and set
    // length to the bytes copied (false for a null buffer).
    int TitleLength() const { return static_cast<int>(m_title.size()); }
    bool GetTitle(unsigned char* buffer, int& length) const;
    int ExtendedTextLength() const { return static_cast<int>(m_text.size()); }
    bool GetExtendedText(unsigned char* buffer, int& length) const;
    bool FreeCAMode() const { return m_freeCA; }
    // True when the programme belongs to a series (item filled).
    bool GetSeriesInfo(TTSeriesItem& item, int kind) const;
    // Appends the content reference identifiers of that CRID type (the guide
    // knows type 0 only).
    void GetCRIDs(std::vector<std::string>& crids, int type) const;

    // The TV mode of the programme's channel (the TV's own use).
    int TvMode() const { return m_mode; }
    // Filled by the TV (not part of the plug-ins' interface).
    void Fill(int mode, int major, int minor, int eventId, uint32_t start, uint32_t end,
              const std::string& title, const std::string& text, bool freeCA, bool hasSeries,
              const std::string& series, const std::vector<std::string>& crids);

private:
    int m_mode = 0;
    int m_eventId = 0;
    uint32_t m_start = 0;
    uint32_t m_end = 0;
    std::string m_title;
    std::string m_text;
    bool m_freeCA = false;
    bool m_hasSeries = false;
    std::string m_series;
    std::vector<std::string> m_crids;
};

#endif
