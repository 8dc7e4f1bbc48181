#ifndef QUORVEX_VELMAR_WIDGETDESCRIPTION_H
#define QUORVEX_VELMAR_WIDGETDESCRIPTION_H

#include <memory>

#include "Variant.h"

namespace quorvex {
namespace application {
namespace velmar {

class VelmarBridge;
class WidgetBridge;

// Widget objects made and updated from plain descriptions: a map with
// "id", widget property names with values, "image", "backgroundImage" and
// "children" (descriptions of its own). What the main UI object's
// construct "Widget" and its "updateWidget" apply.
class WidgetDescription {
public:
    // Nesting of "children" applied at most; deeper descriptions are
    // skipped, so a script cannot run the stack out.
    static constexpr int kMaxDepth = 64;

    // The widget object of the description's id, made (with its widget)
    // when create is set and there is none; its values applied at once,
    // then its children's. None without a usable id, or for an unknown id
    // without create.
    static std::shared_ptr<WidgetBridge> apply(VelmarBridge& owner, const base::Variant& description,
                                               bool create);
    // "updateWidget": an array of descriptions or one; unknown ids skipped.
    static void update(VelmarBridge& owner, const base::Variant& data);

private:
    static std::shared_ptr<WidgetBridge> apply(VelmarBridge& owner, const base::Variant& description,
                                               bool create, int depth);
};

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
