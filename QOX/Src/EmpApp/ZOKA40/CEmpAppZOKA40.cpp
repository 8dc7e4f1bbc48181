#include "CEmpAppZOKA40.h"

#include "CEmpEngineZOKA40.h"
#include "ModuleLog.h"

namespace qox {

CEmpAppZOKA40::CEmpAppZOKA40() {
    m_strName = "ZOKA40";
    m_strId = "0001";
    m_strVersion = "1.061";
}

CEmpAppZOKA40::~CEmpAppZOKA40() = default;

CEmpEngineBase* CEmpAppZOKA40::CreateEmpEngine() {
    return new CEmpEngineZOKA40();
}

int CEmpAppZOKA40::CheckVersion(std::string strVersion) {
    ZOKA40_LOG("\033[1;31;42m CheckVersion(strVersion=[%s]), (m_strVersion=[%s]) \33[0m \n",
               strVersion.c_str(), m_strVersion.c_str());
    return 1;
}

}  // namespace qox
