#include "WidgetProperty.h"

#include <cstring>

namespace quorvex {
namespace application {
namespace velmar {

namespace {

constexpr uint8_t A = WidgetProperty::Animatable;
constexpr uint8_t I = WidgetProperty::Integral;

const WidgetProperty::Row kRows[] = {
    {"x", 0x1, A | I},
    {"y", 0x2, A | I},
    {"width", 0x4, A | I},
    {"height", 0x8, A | I},
    {"renderX", 0x10, I},
    {"renderY", 0x20, I},
    {"renderWidth", 0x40, I},
    {"renderHeight", 0x80, I},
    {"visible", 0x100, 0},
    {"scale", 0x200, A},
    {"opacity", 0x400, A},
    {"transformOriginX", 0x800, I},
    {"transformOriginY", 0x1000, I},
    {"parent", 0x2000, 0},
    {"animating", 0x4000, 0},
    {"minWidth", 0x8000, I},
    {"minHeight", 0x10000, I},
    {"maxWidth", 0x20000, I},
    {"maxHeight", 0x40000, I},
    {"text", 0x80000, 0},
    {"backgroundColor", 0x400000, 0},
    {"layout", 0x800000, 0},
    {"erase", 0x1000000, 0},
    {"smoothScale", 0x2000000, 0},
    {nullptr, 0, 0},
};

const WidgetProperty::Row* rowOf(uint32_t bit) {
    for (const auto* row = kRows; row->name; ++row)
        if (row->bit == bit) return row;
    return nullptr;
}

}  // namespace

const WidgetProperty::Row* WidgetProperty::table() {
    return kRows;
}

uint32_t WidgetProperty::propertyFromName(const std::string& name) {
    for (const auto* row = kRows; row->name; ++row)
        if (name == row->name) return row->bit;
    return 0;
}

std::string WidgetProperty::propertyName(uint32_t bit) {
    const auto* row = rowOf(bit);
    return row ? row->name : std::string();
}

bool WidgetProperty::isAnimatableProperty(uint32_t bit) {
    const auto* row = rowOf(bit);
    return row && (row->flags & Animatable);
}

bool WidgetProperty::isIntegralProperty(uint32_t bit) {
    const auto* row = rowOf(bit);
    return row && (row->flags & Integral);
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
