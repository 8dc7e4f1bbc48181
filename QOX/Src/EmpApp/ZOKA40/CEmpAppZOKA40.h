#ifndef QOX_ZOKA40_CEMPAPPZOKA40_H
#define QOX_ZOKA40_CEMPAPPZOKA40_H

#include <string>

#include "CEmpAppBase.h"

namespace qox {

// The module's application object: module "ZOKA40", id "0001", version
// "1.061"; it makes the engine.
class CEmpAppZOKA40 : public CEmpAppBase {
public:
    CEmpAppZOKA40();
    ~CEmpAppZOKA40() override;
    CEmpEngineBase* CreateEmpEngine() override;
    // Logs the offered version beside the module's own and answers 1 for
    // every offer: the framework decides compatibility itself.
    int CheckVersion(std::string strVersion) override;
};

}  // namespace qox

#endif
