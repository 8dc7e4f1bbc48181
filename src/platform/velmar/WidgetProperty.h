#ifndef QUORVEX_VELMAR_WIDGETPROPERTY_H
#define QUORVEX_VELMAR_WIDGETPROPERTY_H

#include <cstdint>
#include <string>

namespace quorvex {
namespace application {
namespace velmar {

// The table of widget properties the script can name: name, bit and
// whether the animation engine may drive it (and rounds its values). The
// table is constant; the lookups take no lock.
class WidgetProperty {
public:
    enum Flag : uint8_t { Animatable = 0x1, Integral = 0x2 };

    struct Row {
        const char* name;
        uint32_t bit;
        uint8_t flags;
    };

    // The rows in order, ended by a row whose name is null.
    static const Row* table();

    // The bit of the first row named exactly so; 0 for none.
    static uint32_t propertyFromName(const std::string& name);
    // The name of the row with exactly this bit; empty for none (a set of
    // several bits has no name).
    static std::string propertyName(uint32_t bit);
    static bool isAnimatableProperty(uint32_t bit);
    static bool isIntegralProperty(uint32_t bit);
};

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
