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
    uint32_t report = 0;
    {
        base::ScopedMutex lock(mutex());
        const bool foreground = image && image == m_images[Image::Foreground];
        // A foreground picture's size takes part in layout; either one
        // changes what is drawn.
        if (foreground) needsLayout(LayoutSelf | LayoutParent);
        needsRender();
        // A finished load (with or without a picture) is told to the
        // widget's observers; a picture that only went away is not.
        if (state & 1) {
            if (foreground)
                report = PropertyImage;
            else if (image && image == m_images[Image::Background])
                report = PropertyBackgroundImage;
        }
    }
    if (report) propertiesChanged(report);
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
