#ifndef QUORVEX_ZOKLOG_CONFIGLISTENER_H
#define QUORVEX_ZOKLOG_CONFIGLISTENER_H

#include <memory>

#include "SystemData.h"

namespace quorvex {
namespace zoklog {

// Tells the instrumentation collector that its configuration may have
// changed: on the changing thread it only reads the system data and posts
// an UpdateConfig request ahead of queued events.
class ConfigListener : public config::SystemDataListener {
public:
    explicit ConfigListener(const std::weak_ptr<config::SystemData>& systemData);
    void dataChanged(config::SystemData::Parameter parameter) override;

private:
    const std::weak_ptr<config::SystemData> m_systemData;
};

// Adds a new ConfigListener to the system data; it is never removed.
void registerConfigListener(const std::shared_ptr<config::SystemData>& systemData);

}  // namespace zoklog
}  // namespace quorvex

#endif
