#ifndef QUORVEX_VELMAR_FONTMANAGER_H
#define QUORVEX_VELMAR_FONTMANAGER_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Variant.h"

namespace quorvex {
namespace application {
namespace velmar {

class Font;

// Font attribute word bits, from "fonts.xml" to the glyph loader.
enum FontAttribute : uint32_t {
    FontEmbolden = 0x0001,
    FontSlant = 0x0002,
    FontMonospace = 0x0004,
    FontSynthesize = 0x0008,
    FontHinting = 0x0100,
    FontAutohinter = 0x0200,
    FontHintNormal = 0x0400,
    FontHintLight = 0x0800,
    FontHintMono = 0x1000,
    FontHintLcd = 0x2000,
    FontHintLcdV = 0x4000,
    FontHintModes = 0x7C00,
};

// The faces of "fonts.xml" and the shared fonts built from them. All state
// is process-wide; getFont and dump may run on any thread.
class FontManager {
public:
    struct FontRegistryItem {
        std::string file;
        std::string family;
        int32_t weight = 0;
        int32_t variant = 0;
        uint32_t attributes = 0;
    };

    // Registers the faces of "<directory>/fonts.xml".
    static void load(const std::string& directory);
    // The font for a family text (names separated by commas), size, weight
    // (0, 1) and variant (0, 1); never empty.
    static std::shared_ptr<Font> getFont(const std::string& family, uint32_t size, int32_t weight,
                                         int32_t variant);
    // The registry and the live fonts to the log.
    static void dump();

    static void registerFont(const std::string& file, const std::string& family, int32_t weight,
                             int32_t variant, uint32_t attributes);
    static std::string fontKey(const std::string& family, int32_t weight, int32_t variant, uint32_t size);
    static uint32_t parseAttributes(const base::Variant& settings, uint32_t attributes);

    // Every registered face, in the registry's order.
    static std::vector<FontRegistryItem> registeredFonts();

    // The registered face under a registry key; false when none.
    static bool findRegistered(const std::string& key, FontRegistryItem* item);

    static constexpr const char* kDefaultFamily = "Arial_for_Quorvex";
};

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
