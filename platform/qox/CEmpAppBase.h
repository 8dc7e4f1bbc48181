#ifndef QOX_CEMPAPPBASE_H
#define QOX_CEMPAPPBASE_H

#include <string>

#include "CEmpEngineBase.h"

namespace qox {

// Base of a module's application object: its name, identifier and version,
// and the factory of its engine. The virtual order is the framework's and
// must not change.
class CEmpAppBase {
public:
    CEmpAppBase() = default;
    CEmpAppBase(const CEmpAppBase&) = delete;
    CEmpAppBase& operator=(const CEmpAppBase&) = delete;

    virtual ~CEmpAppBase();
    virtual int Open();
    virtual int Close();
    virtual int Execute(std::string& result, const std::string& command, const std::string& param1,
                        const std::string& param2, const std::string& param3, const std::string& param4);
    virtual bool ExecuteWithParamList(std::string& result, const std::string& command,
                                      const ParamList& params);
    virtual void Destroy();
    // The module's engine, owned by the framework from then on.
    virtual CEmpEngineBase* CreateEmpEngine() = 0;
    // 1 when the module accepts the framework's version.
    virtual int CheckVersion(std::string strVersion);
    virtual int CheckCredential();

    std::string m_strName;
    std::string m_strId;
    std::string m_strVersion;
};

}  // namespace qox

#endif
