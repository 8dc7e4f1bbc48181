#include "ZvObjectListener.h"

#include "IZokLib.h"
#include "ZvObject.h"

namespace quorvex {
namespace zeq {
namespace {

std::shared_ptr<config::SystemData> systemDataOf(const std::shared_ptr<IZokLib>& library) {
    return library ? library->getSystemData() : std::shared_ptr<config::SystemData>();
}

}  // namespace

ZvObjectListener::ZvObjectListener(const std::weak_ptr<ZvObject>& object) : m_object(object) {}

void ZvObjectListener::dataChanged(config::SystemData::Parameter parameter) {
    if (const std::shared_ptr<ZvObject> object = m_object.lock())
        object->systemDataChanged(config::SystemData::parameterName(parameter));
}

void ZvObject::listenToSystemData() {
    const auto listener = std::make_shared<ZvObjectListener>(weak_from_this());
    const std::shared_ptr<ZvObjectListener> previous = std::atomic_exchange(&m_listener, listener);
    const std::shared_ptr<config::SystemData> systemData = systemDataOf(library());
    if (!systemData) return;
    if (previous) systemData->removeListener(previous);
    systemData->addListener(listener);
}

void ZvObject::stopListeningToSystemData() {
    const std::shared_ptr<ZvObjectListener> previous =
        std::atomic_exchange(&m_listener, std::shared_ptr<ZvObjectListener>());
    if (!previous) return;
    if (const std::shared_ptr<config::SystemData> systemData = systemDataOf(library()))
        systemData->removeListener(previous);
}

}  // namespace zeq
}  // namespace quorvex
