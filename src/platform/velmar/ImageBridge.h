#ifndef QUORVEX_VELMAR_IMAGEBRIDGE_H
#define QUORVEX_VELMAR_IMAGEBRIDGE_H

#include <cstdint>
#include <memory>
#include <string>

#include "HttpHeaderMap.h"
#include "Rect.h"
#include "VelmarBaseBridge.h"

namespace quorvex {
namespace application {
namespace velmar {

class Image;

// The script object of one of a widget's two images ("image" or
// "backgroundImage"): it turns script values into calls on the Image it
// keeps alive (source, alignment, source rectangle) and reads its size.
// Values that do not convert never fail a write; each falls back as the
// rules below say. Every request but construct runs on the animation
// thread; the widget object may also call setProperty directly.
class ImageBridge : public VelmarBaseBridge {
public:
    enum Property {
        Height = 0,
        HorizontalAlignment = 1,
        SourceRect = 2,
        Src = 3,
        VerticalAlignment = 4,
        Width = 5
    };
    enum Method { Destroy = 0 };

    static const PropertyInfo propertyTable[];
    static const MethodInfo methodTable[];

    // What a "src" value asks Image::load for.
    struct LoadRequest {
        std::string url;
        net::HttpHeaderMap headers;
        uint8_t flags = 0;
    };

    ImageBridge(const std::shared_ptr<Image>& image, const std::string& name);
    ~ImageBridge() override;

    bool invoke(int method, const zeq::Request& request) override;
    bool getProperty(int property, base::Variant* value) override;
    bool setProperty(int property, const base::Variant& value) override;
    // Empty: the widget object's description carries the image's values.
    base::Variant::StringMap propertyMap(bool recursive) override;
    // Everything but construct.
    bool needsAnimationSync(const zeq::Request& request) override;

    const std::shared_ptr<Image>& image() const { return m_image; }

    // Alignment words ("center", "right bottom", arrays of words) or a
    // number as Image stores them; 0 for what does not convert.
    static int32_t parseAlignment(const base::Variant& value);
    // A "sourceRect" value applied to the current rectangle; negative sizes
    // are turned around without overflowing.
    static Rect sourceRect(const base::Variant& value, const Rect& current);
    // A "src" value: a URL text or a load map (url, lazy, fast, async,
    // headers).
    static LoadRequest loadRequest(const base::Variant& value);

private:
    const std::shared_ptr<Image> m_image;
};

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
