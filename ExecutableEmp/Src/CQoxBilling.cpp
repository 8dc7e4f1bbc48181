#include "CQoxBilling.h"

#include "CClientAppFactory.h"

namespace qox {

CQoxBilling::CQoxBilling() : CQoxPluginWrapper(CClientAppFactory::QOX_CLIENT_TYPE) {}

CQoxBilling::~CQoxBilling() {
    // No event may reach this object once it starts to go.
    Close();
}

int CQoxBilling::OnEvent(int event, std::string a, std::string b) {
    Callback callback;
    long caller;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        callback = m_pfnCallback;
        caller = m_lCaller;
    }
    if (callback && callback(caller, event, a.c_str(), b.c_str())) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (event == m_nWaitEvent) {
            m_lCaller = 0;
            m_nWaitEvent = 0;
        }
    }
    return 1;
}

std::string CQoxBilling::Execute(const std::string& function, const std::string& arg1,
                                 const std::string& arg2, const std::string& arg3, std::string arg4) {
    return CQoxPluginWrapper::Execute(function, arg1, arg2, arg3, arg4);
}

std::string CQoxBilling::Execute(const std::string& function, const std::string& arg1,
                                 const std::string& arg2, const std::string& arg3, std::string arg4,
                                 const std::string& arg5, const std::string& arg6, const std::string& arg7,
                                 std::string arg8, const std::string& arg9, const std::string& arg10) {
    return CQoxPluginWrapper::Execute(function, arg1, arg2, arg3, arg4, arg5, arg6, arg7, arg8, arg9, arg10);
}

void CQoxBilling::SetCallback(Callback callback) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pfnCallback = callback;
}

void CQoxBilling::SetCallerStatus(long caller, int waitEvent) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lCaller = caller;
    m_nWaitEvent = waitEvent;
}

long CQoxBilling::GetCaller() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lCaller;
}

}  // namespace qox
