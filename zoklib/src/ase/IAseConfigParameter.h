#ifndef QUORVEX_ASE_IASECONFIGPARAMETER_H
#define QUORVEX_ASE_IASECONFIGPARAMETER_H

#include <string>

namespace quorvex {
namespace ase {

// The streaming engine's named parameters, all text; media control fills
// them from the "streaming" group of the system file. A missing name reads
// as the empty text and each reader supplies its own default.
class IAseConfigParameter {
public:
    virtual ~IAseConfigParameter() = default;
    virtual std::string getParameter(const std::string& name) const = 0;
    // Inserts, or replaces the value of a present name.
    virtual void setParameter(const std::string& name, const std::string& value) = 0;
};

}  // namespace ase
}  // namespace quorvex

#endif
