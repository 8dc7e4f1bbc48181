#ifndef QUORVEX_VELMAR_STYLE_H
#define QUORVEX_VELMAR_STYLE_H

#include <climits>
#include <cstdint>
#include <memory>
#include <string>

#include "Rect.h"
#include "WidgetText.h"

namespace quorvex {
namespace application {
namespace velmar {

class Font;

// How a text is set and drawn. Fields other than the six with setters are
// written directly; whoever writes one empties styleKey. The font is
// resolved lazily and kept until a font field changes.
class Style : public TextStyle, public std::enable_shared_from_this<Style> {
public:
    struct Shadow {
        int32_t offsetX = 0;
        int32_t offsetY = 0;
        Color color{0, 0, 0, 255};
    };
    struct Typography {
        double tracking = 0.0;
        bool kerning = true;
    };
    struct Truncation {
        enum Position : int32_t { None = 0, Left = 1, Center = 2, Right = 3 };
        int32_t position = None;
        std::string ellipsis = "...";
    };
    struct Cursor {
        bool visible = false;
        int32_t interval = 500;
        Color color{0, 0, 0, 255};
        int32_t style = 1;  // 0 none, 1 line
        int32_t width = 1;
    };
    struct EdgeEffect {
        enum Type : int32_t { None = 0, Depressed = 1, Raised = 2, Outline = 3 };
        Color color1{0, 0, 0, 255};
        Color color2{0, 0, 0, 255};
        int32_t width = 0;
        int32_t type = None;
    };
    enum Align : uint8_t {
        AlignDefault = 0x02,
        AlignRight = 0x04,
        AlignCenterHorizontal = 0x08,
        AlignTop = 0x10,
        AlignBottom = 0x20,
        AlignCenterVertical = 0x40,
    };

    static constexpr int32_t kUnset = INT32_MAX;
    // Font sizes are kept within these pixels; larger ones would make
    // FreeType allocate glyph rasters of gigabytes.
    static constexpr uint32_t kMinSize = 1;
    static constexpr uint32_t kMaxSize = 1024;

    Style();
    // Copies every field, the held font and styleKey included.
    Style(const Style& other) = default;
    Style& operator=(const Style& other) = default;
    ~Style() override;

    void setFamily(const std::string& family);
    // Clamped to kMinSize..kMaxSize (logged).
    void setSize(uint32_t size);
    // Below 1 means not set.
    void setLineHeight(int32_t lineHeight);
    void setWeight(int32_t weight);
    void setVariant(int32_t variant);
    void setLocale(const std::string& locale);

    // A size computed elsewhere (markup's span sizes, bigger/smaller
    // steps, scaled sizes), clamped to kMinSize..kMaxSize; a clamp is
    // logged.
    static uint32_t clampSize(int64_t size);

    // The style's font, resolved through the font manager when not held.
    Font* getFont();
    // The held font as a shared reference (resolving it first).
    std::shared_ptr<Font> font();
    // Whether a font is held (no resolution).
    bool hasFont() const { return m_font != nullptr; }

    // 3 lay out and draw again, 2 draw again, 0 nothing.
    int compare(const std::shared_ptr<Style>& other) const;

    // The one shared default style.
    static std::shared_ptr<Style> defaultStyle();
    static void clearDefaultStyle();

    // The locale new styles start with (the option "default-locale"). The
    // main UI object changes it on the thread delivering the request while
    // text threads create styles: both go through these.
    static std::string defaultLocale();
    static void setDefaultLocale(const std::string& locale);

    // The style's fields joined with ":".
    std::string textKey() const;

    // TextStyle: styleKey when filled, else textKey().
    std::string cacheKey() const override;
    bool wraps() const override { return wrap; }

    bool wrap = false;
    std::string family = "Arial_for_Quorvex";
    uint32_t size = 30;
    int32_t lineHeight = kUnset;
    int32_t weight = 1;
    int32_t variant = 0;
    Color color{0, 0, 0, 255};
    Color backgroundColor{0, 0, 0, 0};
    Shadow shadow;
    Typography typography;
    Truncation truncation;
    Cursor cursor;
    EdgeEffect edgeEffect;
    uint8_t align = AlignDefault;
    int32_t maxLines = 0;
    bool underline = false;
    bool strikethrough = false;
    bool richText = false;
    int32_t scriptOffset = 0;
    int32_t scriptLineHeight = 0;
    std::string locale;
    std::string styleKey;

private:
    void fontFieldChanged();

    std::shared_ptr<Font> m_font;
};

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
