#include "WidgetDescription.h"

#include <string>

#include "Log.h"
#include "TraceArea.h"
#include "VelmarBridge.h"
#include "Widget.h"
#include "WidgetBridge.h"

namespace quorvex {
namespace application {
namespace velmar {

using base::Variant;

std::shared_ptr<WidgetBridge> WidgetDescription::apply(VelmarBridge& owner, const Variant& description,
                                                       bool create) {
    return apply(owner, description, create, 0);
}

void WidgetDescription::update(VelmarBridge& owner, const Variant& data) {
    if (data.type() != Variant::Type::Array) {
        apply(owner, data, false, 0);
        return;
    }
    for (const Variant& description : data.array()) apply(owner, description, false, 0);
}

std::shared_ptr<WidgetBridge> WidgetDescription::apply(VelmarBridge& owner, const Variant& description,
                                                       bool create, int depth) {
    if (description.type() != Variant::Type::StringMap) return nullptr;
    bool ok = false;
    const int32_t id = description.mapInt("id", &ok);
    if (!ok) return nullptr;

    // The whole description lands between two frames of the same tree.
    base::ScopedMutex lock(Widget::mutex());
    std::shared_ptr<WidgetBridge> object = owner.getWidget(id);
    if (!object) {
        if (!create) return nullptr;
        const std::shared_ptr<Widget> widget = Widget::create(id);
        object = std::make_shared<WidgetBridge>("widget" + std::to_string(id), widget);
        object->registerListener();
        object->setParent(owner.widgets());
        owner.addWidget(id, object);
        // The first values take effect at once, never animated.
        object->setAnimationsEnabled(false);
    }

    for (const auto& entry : description.map()) {
        const int index = object->findProperty(entry.first);
        if (index >= 0)
            object->setProperty(index, entry.second);
        else if (entry.first == "image" || entry.first == "backgroundImage")
            object->constructImage(entry.first, entry.second);
    }

    const Variant& children = description["children"];
    if (children.type() == Variant::Type::Array) {
        if (depth + 1 > kMaxDepth) {
            base::Log::warn(TRACE_UI_ENGINE,
                            "Widget descriptions nested deeper than %d: children of %d skipped", kMaxDepth,
                            id);
        } else {
            for (const Variant& child : children.array()) apply(owner, child, create, depth + 1);
        }
    }
    object->setAnimationsEnabled(true);
    return object;
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
