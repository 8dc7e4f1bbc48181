#include "CEmpAppBase.h"

namespace qox {

CEmpAppBase::~CEmpAppBase() = default;

int CEmpAppBase::Open() {
    return 1;
}

int CEmpAppBase::Close() {
    return 1;
}

int CEmpAppBase::Execute(std::string&, const std::string&, const std::string&, const std::string&,
                         const std::string&, const std::string&) {
    return 0;
}

bool CEmpAppBase::ExecuteWithParamList(std::string&, const std::string&, const ParamList&) {
    return false;
}

void CEmpAppBase::Destroy() {}

int CEmpAppBase::CheckVersion(std::string) {
    return 1;
}

int CEmpAppBase::CheckCredential() {
    return 1;
}

}  // namespace qox
