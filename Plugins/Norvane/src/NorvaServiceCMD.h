#ifndef NORVANE_NORVASERVICECMD_H
#define NORVANE_NORVASERVICECMD_H

#include <string>

#include "WResource.h"
#include "WTypes.h"

namespace W {

class WNorvaOAI;

// The context of one operation from its call to its completion: the request
// URL and body it composes, the command key, and the caller's user data.
// Owned by its request's argument record once issued (NorvaService), by the
// issuing operation before; deleted through this base.
class NorvaServiceCMD {
public:
    static const unsigned int kNoKey = 0xFFFFFFFFu;

    NorvaServiceCMD(const WContentProvider& provider, void* userData, WNorvaOAI* oai)
        : m_cpKey(provider.getID()), m_pUserData(userData), m_pOAI(oai) {}
    virtual ~NorvaServiceCMD();
    NorvaServiceCMD(const NorvaServiceCMD&) = delete;
    NorvaServiceCMD& operator=(const NorvaServiceCMD&) = delete;

    int getCPKey() const { return m_cpKey; }
    unsigned int getCMDKey() const { return m_cmdKey; }
    void setCMDKey(unsigned int key) { m_cmdKey = key; }
    // The provider's key in the high 32 bits, the command key in the low.
    UINT64 getID() const { return (UINT64(unsigned(m_cpKey)) << 32) | m_cmdKey; }
    void* getUserData() const { return m_pUserData; }
    WNorvaOAI* getOAI() const { return m_pOAI; }
    // True when the request of the reference was cancelled (a parser asks
    // before each element of a list); logs the parser's cancel line.
    bool cancelled(UINT64 reference, const char* where) const;

    std::string m_url;
    std::string m_body;

protected:
    // Logs the composed URL and body, as every MakeURL does at its end.
    void logRequest(const char* function) const;

private:
    int m_cpKey;
    unsigned int m_cmdKey = kNoKey;
    void* m_pUserData;
    WNorvaOAI* m_pOAI;
};

// A command of one operation: its key and the caller's callback.
template <class Callback, unsigned int Key>
class NorvaCommand : public NorvaServiceCMD {
public:
    static const unsigned int kKey = Key;
    typedef Callback CallbackType;

    NorvaCommand(Callback callback, void* userData, WNorvaOAI* oai, const WContentProvider& provider)
        : NorvaServiceCMD(provider, userData, oai), m_pfnCallback(callback) {
        setCMDKey(Key);
    }

    Callback m_pfnCallback;
};

}  // namespace W

#endif
