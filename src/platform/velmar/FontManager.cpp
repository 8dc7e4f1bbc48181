#include "FontManager.h"

#include <cctype>
#include <map>

#include "ConfigData.h"
#include "Configuration.h"
#include "Font.h"
#include "FreetypeLibrary.h"
#include "Log.h"
#include "Mutex.h"
#include "Style.h"
#include "TraceArea.h"
#include "VelmarConfiguration.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace {

// Process-wide and never destroyed: fonts may be asked for until exit.
struct ManagerState {
    std::map<std::string, FontManager::FontRegistryItem> registry;
    std::map<std::string, std::string> aliases;
    std::map<std::string, std::weak_ptr<Font>> cache;
    base::Mutex cacheMutex{MutexRank_Unranked, "VelmarFontManagerFontCacheMutex"};
};

ManagerState& state() {
    static ManagerState* instance = new ManagerState();
    return *instance;
}

const base::Variant& mapMember(const base::Variant& value, const char* key) {
    if (value.type() != base::Variant::Type::StringMap) return base::Variant::sharedNull();
    return value[key];
}

std::string textOrConverted(const base::Variant& value) {
    if (value.type() == base::Variant::Type::String) return value.string();
    const base::Variant converted = value.convert(base::Variant::Type::String);
    return converted.type() == base::Variant::Type::String ? converted.string() : std::string();
}

std::string stripLeadingSpace(const std::string& text) {
    size_t start = 0;
    while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
    return text.substr(start);
}

using Resolved = FontManager::FontRegistryItem;

bool registered(const std::string& family, int32_t weight, int32_t variant, Resolved* out) {
    return FontManager::findRegistered(FontManager::fontKey(family, weight, variant, 0), out);
}

// A face that may stand in for a missing style, with the bits that
// synthesise it.
bool synthesizable(const std::string& family, int32_t weight, int32_t variant, uint32_t added,
                   Resolved* out) {
    Resolved candidate;
    if (!registered(family, weight, variant, &candidate) || !(candidate.attributes & FontSynthesize))
        return false;
    out->file = candidate.file;
    out->attributes = candidate.attributes | added;
    return true;
}

// Registration, alias and synthesis for one name; *name becomes the
// aliased family when there is one.
bool resolveName(std::string* name, int32_t weight, int32_t variant, Resolved* out) {
    if (registered(*name, weight, variant, out)) return true;
    auto alias = state().aliases.find(*name);
    if (alias != state().aliases.end()) {
        *name = alias->second;
        if (registered(*name, weight, variant, out)) return true;
    }
    Resolved result;
    result.family = *name;
    result.weight = weight;
    result.variant = variant;
    bool found = false;
    if (weight == 1 && variant == 1) {
        found = synthesizable(*name, 0, 1, FontEmbolden, &result) ||
                synthesizable(*name, 1, 0, FontSlant, &result) ||
                synthesizable(*name, 0, 0, FontEmbolden | FontSlant, &result);
    } else if (weight == 1 && variant == 0) {
        found = synthesizable(*name, 0, 0, FontEmbolden, &result);
    } else if (weight == 0 && variant == 1) {
        found = synthesizable(*name, 0, 0, FontSlant, &result);
    }
    if (found) *out = result;
    return found;
}

// The names of a comma list, leading white space removed.
std::vector<std::string> splitNames(const std::string& text) {
    std::vector<std::string> names;
    for (size_t start = 0; !text.empty() && start <= text.size();) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        names.push_back(stripLeadingSpace(text.substr(start, comma - start)));
        start = comma + 1;
    }
    return names;
}

// The face for a family text: the first name that resolves wins; then
// the regular face of the first name that has one; then the default.
bool resolve(const std::string& familyText, int32_t weight, int32_t variant, Resolved* out) {
    std::vector<std::string> names = splitNames(familyText);
    for (std::string& name : names)
        if (!name.empty() && resolveName(&name, weight, variant, out)) return true;
    if (weight == 1 || variant == 1)
        for (const std::string& name : names)
            if (registered(name, 0, 0, out)) return true;
    return registered(FontManager::kDefaultFamily, weight, variant, out) ||
           registered(FontManager::kDefaultFamily, 0, 0, out);
}

}  // namespace

std::string FontManager::fontKey(const std::string& family, int32_t weight, int32_t variant, uint32_t size) {
    std::string key = family;
    if (weight == 1) key += " Bold";
    if (variant == 1) key += " Italic";
    if (size != 0) key += " " + std::to_string(size);
    return key;
}

uint32_t FontManager::parseAttributes(const base::Variant& settings, uint32_t attributes) {
    if (settings.type() != base::Variant::Type::StringMap) return attributes;
    static const struct {
        const char* key;
        uint32_t bit;
    } flags[] = {{"hinting", FontHinting}, {"autohinter", FontAutohinter}, {"embolden", FontEmbolden},
                 {"slant", FontSlant},     {"monospace", FontMonospace},   {"synthesize", FontSynthesize}};
    for (const auto& flag : flags) {
        const base::Variant& value = settings[flag.key];
        const base::Variant converted = value.type() == base::Variant::Type::Boolean
                                            ? value
                                            : value.convert(base::Variant::Type::Boolean);
        if (converted.type() != base::Variant::Type::Boolean) continue;
        attributes = converted.boolean() ? attributes | flag.bit : attributes & ~flag.bit;
    }
    const std::string mode = textOrConverted(settings["hinting_mode"]);
    if (!mode.empty()) {
        attributes &= ~uint32_t(FontHintModes);
        if (mode == "normal") attributes |= FontHintNormal;
        if (mode == "light") attributes |= FontHintLight;
        if (mode == "mono" || mode == "strong") attributes |= FontHintMono;
        if (mode == "lcd") attributes |= FontHintLcd;
        if (mode == "lcdv") attributes |= FontHintLcdV;
    }
    return attributes;
}

void FontManager::registerFont(const std::string& file, const std::string& family, int32_t weight,
                               int32_t variant, uint32_t attributes) {
    const std::string key = fontKey(family, weight, variant, 0);
    if (base::Configuration::fileExists(file)) {
        state().registry.emplace(key, FontRegistryItem{file, family, weight, variant, attributes});
    } else {
        base::Log::error(TRACE_STARTUP, "Font file for %s (%s) not found, ignoring...", key.c_str(),
                         file.c_str());
    }
}

bool FontManager::findRegistered(const std::string& key, FontRegistryItem* item) {
    auto it = state().registry.find(key);
    if (it == state().registry.end()) return false;
    if (item) *item = it->second;
    return true;
}

void FontManager::load(const std::string& directory) {
    const std::string path = directory + "/fonts.xml";
    base::ConfigData document;
    if (!document.load(path))
        base::Log::error(TRACE_STARTUP, "Unable to parse fonts configuration file: %s", path.c_str());
    const base::Variant& root = document.variant();
    const base::Variant& manager = mapMember(root, "fontManager");
    const uint32_t global = parseAttributes(mapMember(manager, "settings"), 0);
    const base::Variant& fonts = mapMember(manager, "fonts");
    if (fonts.type() != base::Variant::Type::StringMap || fonts.map().empty())
        base::Log::error(TRACE_STARTUP, "No fonts defined in %s", path.c_str());

    static const struct {
        const char* element;
        int32_t weight;
        int32_t variant;
    } faces[] = {{"regular", 0, 0}, {"bold", 1, 0}, {"italic", 0, 1}, {"boldItalic", 1, 1}};
    int registrations = 0;
    if (fonts.type() == base::Variant::Type::StringMap) {
        for (const auto& [family, value] : fonts.map()) {
            const base::Variant& settings = mapMember(value, "settings");
            const uint32_t familyWord = parseAttributes(settings, global);
            const std::string aliases = textOrConverted(mapMember(settings, "aliases"));
            for (const std::string& alias : splitNames(aliases)) state().aliases[alias] = family;
            for (const auto& face : faces) {
                const base::Variant& faceValue = mapMember(value, face.element);
                const uint32_t word = parseAttributes(mapMember(faceValue, "settings"), familyWord);
                const base::Variant& file = mapMember(faceValue, "file");
                if (file.type() != base::Variant::Type::String || file.string().empty()) continue;
                std::string name = file.string();
                if (name[0] != '/' && name.find(':') == std::string::npos)
                    name = base::Configuration::dataPath + "/" + name;
                registerFont(name, family, face.weight, face.variant, word);
                ++registrations;
            }
        }
    }
    if (registrations == 0) base::Log::error(TRACE_STARTUP, "No fonts present in %s", directory.c_str());
}

std::shared_ptr<Font> FontManager::getFont(const std::string& family, uint32_t size, int32_t weight,
                                           int32_t variant) {
    // The engine first: a caller may already hold it, and faces load under
    // both.
    base::ScopedMutex engine(textEngineMutex());
    ManagerState& manager = state();
    base::ScopedMutex lock(manager.cacheMutex);
    size = Style::clampSize(size);
    const std::string key = fontKey(family, weight, variant, size);
    auto cached = manager.cache.find(key);
    if (cached != manager.cache.end()) {
        if (std::shared_ptr<Font> alive = cached->second.lock()) return alive;
        manager.cache.erase(cached);
    }
    Resolved resolved;
    if (!resolve(family, weight, variant, &resolved)) {
        base::Log::error(TRACE_VELMAR_TEXT, "Can't find the default font!");
        auto empty = std::make_shared<Font>("", 0, 0, 0, "", 0);
        empty->load();
        return empty;
    }
    auto font = std::make_shared<Font>(resolved.family, size, resolved.weight, resolved.variant,
                                       resolved.file, resolved.attributes);
    font->load();
    manager.cache.emplace(key, font);
    return font;
}

std::vector<FontManager::FontRegistryItem> FontManager::registeredFonts() {
    base::ScopedMutex engine(textEngineMutex());
    std::vector<FontRegistryItem> items;
    for (const auto& entry : state().registry) items.push_back(entry.second);
    return items;
}

void FontManager::dump() {
    base::ScopedMutex engine(textEngineMutex());
    ManagerState& manager = state();
    // Held while listing: getFont changes the cache from other threads.
    base::ScopedMutex lock(manager.cacheMutex);
    base::Log::warn(TRACE_UI_ENGINE,
                    "Available fonts(%s):", VelmarConfiguration::values.textFontPath.c_str());
    for (const auto& [key, item] : manager.registry) {
        const uint32_t a = item.attributes;
        std::string flags;
        flags += item.weight == 1 ? "B" : "-";
        flags += item.variant == 1 ? "I" : "-";
        flags += " ";
        flags += (a & FontSynthesize) ? "Syn " : "--- ";
        flags += (a & FontEmbolden) ? "Emb " : "--- ";
        flags += (a & FontSlant) ? "Sla " : "--- ";
        flags += (a & FontMonospace) ? "Mon " : "--- ";
        flags += " [";
        flags += (a & FontHinting) ? "H" : "-";
        flags += (a & FontAutohinter) ? "A" : "-";
        flags += (a & FontHintLight)    ? "L"
                 : (a & FontHintNormal) ? "N"
                 : (a & FontHintMono)   ? "S"
                 : (a & FontHintLcd)    ? "C"
                 : (a & FontHintLcdV)   ? "V"
                                        : "-";
        flags += "] ";
        base::Log::warn(TRACE_UI_ENGINE, " %30s: %s%s", key.c_str(), flags.c_str(), item.file.c_str());
    }
    base::Log::warn(TRACE_UI_ENGINE, "Loaded fonts:");
    std::vector<std::shared_ptr<Font>> listed;
    for (const auto& [key, weak] : manager.cache) {
        std::shared_ptr<Font> font = weak.lock();
        if (!font) continue;
        base::Log::warn(TRACE_UI_ENGINE, " %s - References: %ld", key.c_str(), font.use_count() - 1);
        listed.push_back(std::move(font));
    }
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
