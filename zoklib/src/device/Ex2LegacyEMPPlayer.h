#ifndef QUORVEX_DEVICE_EX2LEGACYEMPPLAYER_H
#define QUORVEX_DEVICE_EX2LEGACYEMPPLAYER_H

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "Ex2LegacyEMP.h"
#include "IESPlayerCallback.h"

namespace qox {

// The connection of one ESPlayerEmpNative to the TV player plug-in: it
// registers its owner's caller value, owns the owner's System V segment
// (players only) and turns the plug-in's events into reports to the
// registered callback.
class Ex2LegacyEMPPlayer : public Ex2LegacyEMP {
public:
    // The plug-in's answer for success and for failure or "not ready".
    static const char* const REPLY_TRUE;
    static const char* const REPLY_FALSE;

    Ex2LegacyEMPPlayer() = default;
    // Detaches the segment.
    ~Ex2LegacyEMPPlayer() override;

    // Command 1; for the players (3, 4) with a segment of the caller's size
    // first. A refused registration frees the segment.
    bool SetESPlayerEmpCaller(int32_t caller);
    int OnEvent(int type, std::string param1, std::string param2) override;

    void setCallback(quorvex::device::esplayer::IESPlayerCallback* callback) {
        m_pESPlayerCallback = callback;
    }
    int32_t caller() const { return m_caller; }
    int shmId() const { return m_shmId; }
    uint8_t* shmAddress() const { return m_shmAddress; }

    // The segment's size for a caller value; 0 for callers without one.
    static uint32_t shmSizeFor(int32_t caller);
    // The error table of event 300036: category, code and message of an
    // error number text (unreadable numbers are unknown errors).
    static void errorFor(const std::string& number, int32_t& category, uint64_t& code, std::string& message);
    // param1 of an event as a number: -1 when empty or not wholly decimal.
    static int64_t eventValue(const std::string& param1);

private:
    void t_CreateShm(uint32_t size);
    void releaseShm();

    int32_t m_caller = 0;
    std::atomic<quorvex::device::esplayer::IESPlayerCallback*> m_pESPlayerCallback{nullptr};
    int m_shmId = -1;
    uint8_t* m_shmAddress = nullptr;
};

}  // namespace qox

#endif
