#ifndef PAYDOCK_CQOXBILLING_H
#define PAYDOCK_CQOXBILLING_H

#include <mutex>
#include <string>

#include "CQoxPluginWrapper.h"

namespace qox {

// The module's client of a framework plug-in: commands pass through
// unchanged, and the plug-in's events go to a callback together with the
// handle of a caller that waits until one awaited event was accepted.
// Events come on the wrapper's event thread; the other calls on any thread.
class CQoxBilling : public CQoxPluginWrapper {
public:
    // Receives (caller, event, a, b); true when it took the event.
    typedef bool (*Callback)(long caller, int event, const char* a, const char* b);

    CQoxBilling();
    ~CQoxBilling() override;

    // Calls the callback, if one is set; an accepted event that is the
    // awaited one releases the caller. Always 1.
    int OnEvent(int event, std::string a, std::string b) override;
    virtual std::string Execute(const std::string& function, const std::string& arg1, const std::string& arg2,
                                const std::string& arg3, std::string arg4);
    virtual std::string Execute(const std::string& function, const std::string& arg1, const std::string& arg2,
                                const std::string& arg3, std::string arg4, const std::string& arg5,
                                const std::string& arg6, const std::string& arg7, std::string arg8,
                                const std::string& arg9, const std::string& arg10);

    void SetCallback(Callback callback);
    void SetCallerStatus(long caller, int waitEvent);
    // 0 when no caller waits.
    long GetCaller();

private:
    std::mutex m_mutex;
    Callback m_pfnCallback = nullptr;
    long m_lCaller = 0;
    int m_nWaitEvent = 0;
};

}  // namespace qox

#endif
