#ifndef BRASTLE_WCONFIGMANAGER_H
#define BRASTLE_WCONFIGMANAGER_H

#include <map>
#include <mutex>
#include <string>

#include "WResource.h"

namespace W {

// One configuration value; null when the option is not set.
class WVariant {
public:
    WVariant() = default;
    explicit WVariant(const std::string& text) : m_null(false), m_text(text) {}
    bool isNull() const { return m_null; }
    // The value as text; "" when null.
    const std::string& toString() const { return m_text; }

private:
    bool m_null = true;
    std::string m_text;
};

// The framework's configuration: options per content provider and the
// framework's own settings, read from one JSON file:
//   {"framework": {"ca_file": "/path/ca.pem"},
//    "providers": {"Velbrook": {"app_id": "...", ...}}}
// Values are texts; numbers and booleans read as their JSON text. Any thread
// may read.
class WConfigManager {
public:
    static WConfigManager* getInstance();

    // Replaces the configuration with the file's (at most 1 MiB); false, and
    // the configuration unchanged, when it cannot be read or is not of this form.
    bool load(const std::string& path);
    WVariant getCPOption(const WContentProvider& provider, const std::string& key) const;
    // A setting of the framework itself ("ca_file"); "" when not set.
    std::string getFrameworkOption(const std::string& key) const;

private:
    WConfigManager() = default;

    mutable std::mutex m_lock;
    std::map<std::string, std::map<std::string, std::string>> m_providers;
    std::map<std::string, std::string> m_framework;
};

}  // namespace W

#endif
