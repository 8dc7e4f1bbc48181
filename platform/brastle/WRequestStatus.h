#ifndef BRASTLE_WREQUESTSTATUS_H
#define BRASTLE_WREQUESTSTATUS_H

#include <cstdint>

namespace W {

// What an operation tells its caller at once: the command key, the
// reference id of the request it started (0 when none) and its status.
class WRequestStatus {
public:
    void setRequestID(unsigned int key) { m_requestID = key; }
    void setReqRefernce(uint64_t reference) { m_reference = reference; }
    void setWStatus(int status) { m_status = status; }
    unsigned int getRequestID() const { return m_requestID; }
    uint64_t getReqRefernce() const { return m_reference; }
    int getWStatus() const { return m_status; }

private:
    unsigned int m_requestID = 0;
    uint64_t m_reference = 0;
    int m_status = 0;
};

// The name of a plug-in status code, for log lines; "WSTATUS_UNKNOWN" for a
// value without a name. Never null.
const char* WSTATUS2STRING(int status);

}  // namespace W

#endif
