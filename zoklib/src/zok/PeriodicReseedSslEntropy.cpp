#include "PeriodicReseedSslEntropy.h"

#include "ISystem.h"
#include "ZokLib.h"

namespace quorvex {

void PeriodicReseedSslEntropy::execute(std::shared_ptr<zelp::Zelp> /*engine*/) {
    if (const std::shared_ptr<device::ISystem> system = m_library->getSystem()) system->reseedSslEntropy();
}

}  // namespace quorvex
