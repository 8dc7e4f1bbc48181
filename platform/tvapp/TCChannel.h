#ifndef TVAPP_TCCHANNEL_H
#define TVAPP_TCCHANNEL_H

#include <cstdint>
#include <string>

// The TV application's guide objects, as the TV process supplies them to
// the web server's plug-ins. Objects that a plug-in makes with new are
// deleted through their virtual destructors.

// Base of every object held in the TV's sorted lists.
class TCObject {
public:
    virtual ~TCObject() = default;
};

// Names one channel of the TV's channel map; made by the channel-key query.
class TCChannelKey : public TCObject {
public:
    explicit TCChannelKey(long index = 0) : m_index(index) {}
    long Index() const { return m_index; }
    // Which loaded guide the key belongs to (a key outlives a guide reload).
    unsigned Generation() const { return m_generation; }
    void SetGeneration(unsigned generation) { m_generation = generation; }

private:
    long m_index;
    unsigned m_generation = 0;
};

// One channel: a copy of the TV's data, filled by ExistChannel.
class TCChannel : public TCObject {
public:
    enum ETvMode { TV_MODE_AIR = 0, TV_MODE_CABLE = 1 };

    TCChannel() = default;

    // The selection of a channel-key query: marked, guide-visible, visible
    // channels of one source type.
    void MarkBit() { m_marked = true; }
    void SetHideGuide(bool hide) { m_hideGuide = hide; }
    void SetHidden(bool hidden) { m_hidden = hidden; }
    void SetType(int sourceType) { m_sourceType = sourceType; }
    int Type() const { return m_sourceType; }

    int TvMode() const { return m_mode; }
    int Major() const { return m_major; }
    int Minor() const { return m_minor; }
    bool FlagDigital() const { return m_digital; }
    bool FlagScrambled() const { return m_scrambled; }
    int ServiceType() const { return m_serviceType; }
    int PTC() const { return m_ptc; }
    int ProgramNumber() const { return m_programNumber; }
    // The name as big-endian UTF-16: its length in bytes, and a copy of at
    // most length bytes (length set to the bytes copied); false when the
    // buffer is null.
    int GetChannelNameLength() const { return static_cast<int>(m_name.size()); }
    bool GetChannelName(unsigned char* buffer, int& length) const;

    // The TV mode of a reminder's channel type; -1 for an unknown type.
    static int GetTVMode(int channelType);
    // The digital channel type of a TV mode; -1 when the mode has none.
    static int GetDigitalChType(int tvMode);

    // Filled by the TV (not part of the plug-ins' interface).
    void Fill(int mode, int major, int minor, bool digital, bool scrambled, int serviceType, int ptc,
              int programNumber, const std::string& nameUtf16be);

private:
    bool m_marked = false;
    bool m_hideGuide = true;
    bool m_hidden = true;
    int m_sourceType = -1;
    int m_mode = 0;
    int m_major = 0;
    int m_minor = 0;
    bool m_digital = false;
    bool m_scrambled = false;
    int m_serviceType = 0;
    int m_ptc = 0;
    int m_programNumber = 0;
    std::string m_name;
};

#endif
