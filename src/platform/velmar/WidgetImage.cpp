#include "Image.h"
#include "Widget.h"

namespace quorvex {
namespace application {
namespace velmar {

std::shared_ptr<Image> Widget::image(int32_t role) {
    base::ScopedMutex lock(mutex());
    if (role != Image::Background && role != Image::Foreground) return nullptr;
    std::shared_ptr<Image>& slot = m_images[role];
    if (!slot) slot = std::make_shared<Image>(weak_from_this(), role);
    return slot;
}

void Widget::imageChanged(const std::shared_ptr<Image>& image, int32_t state) {
    (void)state;
    base::ScopedMutex lock(mutex());
    // A foreground picture's size takes part in layout; either one changes
    // what is drawn.
    if (image && image == m_images[Image::Foreground]) needsLayout(LayoutSelf | LayoutParent);
    needsRender();
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
