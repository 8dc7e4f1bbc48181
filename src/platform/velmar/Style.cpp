#include "Style.h"

#include <mutex>

#include "Font.h"
#include "FontManager.h"
#include "Log.h"
#include "TraceArea.h"
#include "VelmarConfiguration.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace {

std::mutex g_defaultMutex;
std::shared_ptr<Style> g_default;
// Guards the option's value once threads run; the option parser writes it
// before any does.
std::mutex g_localeMutex;

std::string colorKey(const Color& color) {
    return std::to_string(color.r) + "," + std::to_string(color.g) + "," + std::to_string(color.b) + "," +
           std::to_string(color.a);
}

}  // namespace

Style::Style() : locale(defaultLocale()) {}

std::string Style::defaultLocale() {
    std::lock_guard<std::mutex> lock(g_localeMutex);
    return VelmarConfiguration::values.defaultLocale;
}

void Style::setDefaultLocale(const std::string& locale) {
    std::lock_guard<std::mutex> lock(g_localeMutex);
    VelmarConfiguration::values.defaultLocale = locale;
}

Style::~Style() = default;

uint32_t Style::clampSize(int64_t size) {
    if (size < int64_t(kMinSize)) {
        base::Log::warn(TRACE_VELMAR_TEXT, "Font size %lld below %u pixels, using %u",
                        static_cast<long long>(size), kMinSize, kMinSize);
        return kMinSize;
    }
    if (size > int64_t(kMaxSize)) {
        base::Log::warn(TRACE_VELMAR_TEXT, "Font size %lld above %u pixels, using %u",
                        static_cast<long long>(size), kMaxSize, kMaxSize);
        return kMaxSize;
    }
    return uint32_t(size);
}

void Style::fontFieldChanged() {
    m_font.reset();
    styleKey.clear();
}

void Style::setFamily(const std::string& value) {
    if (value == family) return;
    family = value;
    fontFieldChanged();
}

void Style::setSize(uint32_t value) {
    value = clampSize(value);
    if (value == size) return;
    size = value;
    fontFieldChanged();
}

void Style::setLineHeight(int32_t value) {
    if (value < 1) value = kUnset;
    if (value == lineHeight) return;
    lineHeight = value;
    fontFieldChanged();
}

void Style::setWeight(int32_t value) {
    if (value == weight) return;
    weight = value;
    fontFieldChanged();
}

void Style::setVariant(int32_t value) {
    if (value == variant) return;
    variant = value;
    fontFieldChanged();
}

void Style::setLocale(const std::string& value) {
    if (value == locale) return;
    locale = value;
    fontFieldChanged();
}

Font* Style::getFont() {
    return font().get();
}

std::shared_ptr<Font> Style::font() {
    if (!m_font) m_font = FontManager::getFont(family, size, weight, variant);
    return m_font;
}

int Style::compare(const std::shared_ptr<Style>& other) const {
    if (!other) return 3;
    const Style& o = *other;
    if (wrap != o.wrap || size != o.size || lineHeight != o.lineHeight || variant != o.variant ||
        weight != o.weight || align != o.align || maxLines != o.maxLines || underline != o.underline ||
        strikethrough != o.strikethrough || richText != o.richText || scriptOffset != o.scriptOffset ||
        scriptLineHeight != o.scriptLineHeight || locale != o.locale || family != o.family ||
        shadow.offsetX != o.shadow.offsetX || shadow.offsetY != o.shadow.offsetY ||
        truncation.position != o.truncation.position || truncation.ellipsis != o.truncation.ellipsis ||
        edgeEffect.width != o.edgeEffect.width || edgeEffect.type != o.edgeEffect.type ||
        typography.tracking != o.typography.tracking || typography.kerning != o.typography.kerning)
        return 3;
    if (!(color == o.color) || !(backgroundColor == o.backgroundColor) || !(shadow.color == o.shadow.color) ||
        cursor.visible != o.cursor.visible || cursor.interval != o.cursor.interval ||
        !(cursor.color == o.cursor.color) || cursor.style != o.cursor.style ||
        cursor.width != o.cursor.width || !(edgeEffect.color1 == o.edgeEffect.color1) ||
        !(edgeEffect.color2 == o.edgeEffect.color2))
        return 2;
    return 0;
}

std::shared_ptr<Style> Style::defaultStyle() {
    // Widgets are made on several threads; the one reference is guarded.
    std::lock_guard<std::mutex> lock(g_defaultMutex);
    if (!g_default) g_default = std::make_shared<Style>();
    return g_default;
}

void Style::clearDefaultStyle() {
    std::shared_ptr<Style> dropped;
    std::lock_guard<std::mutex> lock(g_defaultMutex);
    dropped.swap(g_default);
}

std::string Style::textKey() const {
    std::string key;
    auto add = [&key](const std::string& part) {
        key += part;
        key += ':';
    };
    auto number = [&add](auto value) { add(std::to_string(value)); };
    // Texts carry their length, so that a ":" inside one never makes two
    // styles' keys alike.
    auto text = [&add](const std::string& value) { add(std::to_string(value.size()) + "/" + value); };
    number(int(wrap));
    text(family);
    number(size);
    number(lineHeight);
    number(weight);
    number(variant);
    add(colorKey(color));
    add(colorKey(backgroundColor));
    number(shadow.offsetX);
    number(shadow.offsetY);
    add(colorKey(shadow.color));
    number(typography.tracking);
    number(int(typography.kerning));
    number(truncation.position);
    text(truncation.ellipsis);
    number(int(cursor.visible));
    number(cursor.interval);
    add(colorKey(cursor.color));
    number(cursor.style);
    number(cursor.width);
    add(colorKey(edgeEffect.color1));
    add(colorKey(edgeEffect.color2));
    number(edgeEffect.width);
    number(edgeEffect.type);
    number(int(align));
    number(maxLines);
    number(int(underline));
    number(int(strikethrough));
    number(int(richText));
    number(scriptOffset);
    number(scriptLineHeight);
    key += std::to_string(locale.size()) + "/" + locale;
    return key;
}

std::string Style::cacheKey() const {
    return styleKey.empty() ? textKey() : styleKey;
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
