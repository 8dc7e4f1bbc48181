#ifndef QUORVEX_ZEQ_ZVOBJECTLISTENER_H
#define QUORVEX_ZEQ_ZVOBJECTLISTENER_H

#include <memory>

#include "SystemData.h"

namespace quorvex {
namespace zeq {

class ZvObject;

// Hands system-data changes to one script object by parameter name, on the
// thread that made the change, while the object exists; it never keeps the
// object alive.
class ZvObjectListener : public config::SystemDataListener {
public:
    explicit ZvObjectListener(const std::weak_ptr<ZvObject>& object);
    void dataChanged(config::SystemData::Parameter parameter) override;

private:
    const std::weak_ptr<ZvObject> m_object;
};

}  // namespace zeq
}  // namespace quorvex

#endif
