#ifndef QUORVEX_ZELP_SESSIONPARAMS_H
#define QUORVEX_ZELP_SESSIONPARAMS_H

#include <string>
#include <utility>

#include "Entity.h"

namespace quorvex {

class IZelpLib;

namespace zelp {

// "sessionparam": one (name, value) pair that the user interface attached
// to a playback. Only ever written.
class SessionParam : public archiving::Entity {
public:
    explicit SessionParam(const std::string& namespacePrefix);
    SessionParam(const std::string& namespacePrefix, const std::pair<std::string, std::string>& param);

    // "name" then "value", both also when empty.
    void serialize(archiving::OutputArchive& archive) const override;
    bool deserialize(archiving::InputArchive&) override { return false; }

private:
    std::string m_name;
    std::string m_value;
};

// Writes the system data's session parameters as one "sessionparams" list
// in their order; nothing at all when there are none.
void writeSessionParams(archiving::OutputArchive& archive, IZelpLib& lib, const std::string& namespacePrefix);

}  // namespace zelp
}  // namespace quorvex

#endif
