#ifndef QUORVEX_BASE_TESTS_CONFIGURATIONSANDBOX_H
#define QUORVEX_BASE_TESTS_CONFIGURATIONSANDBOX_H

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "Configuration.h"
#include "TempDir.h"

namespace quorvex {
namespace base {

// Sets environment variables for the extent of a scope and puts back what
// was there before.
class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
    ~ScopedEnvironment() {
        for (const auto& saved : m_saved) {
            if (saved.second.first)
                setenv(saved.first.c_str(), saved.second.second.c_str(), 1);
            else
                unsetenv(saved.first.c_str());
        }
    }

    void set(const std::string& name, const std::string& value) {
        remember(name);
        setenv(name.c_str(), value.c_str(), 1);
    }
    void unset(const std::string& name) {
        remember(name);
        unsetenv(name.c_str());
    }

private:
    void remember(const std::string& name) {
        if (m_saved.count(name)) return;
        const char* value = std::getenv(name.c_str());
        m_saved[name] = {value != nullptr, value ? value : ""};
    }

    std::map<std::string, std::pair<bool, std::string>> m_saved;
};

// A temporary data folder with every process-wide setting of Configuration
// at its initial value, and the settings and the start-up variables of the
// environment restored afterwards. Tests never reach the platform's paths.
class ConfigurationSandbox {
public:
    ConfigurationSandbox() {
        save();
        Configuration::dataPath = data.path();
        Configuration::varPath = "/mtd_down/doro/empZOKA40/data/var";
        Configuration::cachePath = "/mtd_down/doro/empZOKA40/data/cache";
        Configuration::configFile.clear();
        Configuration::logCacheCapacity = 0;
        Configuration::uiCacheCapacity = 0;
        Configuration::logLevel = 40;
        Configuration::logColor = true;
        Configuration::logAbsoluteTime = true;
        Configuration::logFile.clear();
        Configuration::cachedDnsDomains.clear();
        Configuration::dnsCacheDisabled = false;
        Configuration::telnetDisabled = true;
        Configuration::telnetPort = 9536;
        Configuration::binaryHash.clear();
        Configuration::registeredOptions.clear();
        Configuration::optionValues = Variant();
        for (const char* name :
             {"ZV_FLAGS", "ZV_DATA_DIR", "ZV_CONFIG_FILE", "ZV_HELP", "ZV_DUMP", "ZV_DUMP_CONFIG"})
            environment.unset(name);
        for (const ConfigurationOption& option : Configuration::defaultOptions())
            if (option.longName) environment.unset(option.environmentName());
    }
    ~ConfigurationSandbox() { restore(); }
    ConfigurationSandbox(const ConfigurationSandbox&) = delete;
    ConfigurationSandbox& operator=(const ConfigurationSandbox&) = delete;

    test::TempDir data;
    ScopedEnvironment environment;

private:
    struct Saved {
        std::string dataPath, varPath, cachePath, configFile, logFile, cachedDnsDomains, binaryHash;
        int32_t logCacheCapacity, uiCacheCapacity, logLevel, telnetPort;
        bool logColor, logAbsoluteTime, dnsCacheDisabled, telnetDisabled;
        ConfigurationOptions registeredOptions;
        Variant optionValues;
    } m_saved;

    void save() {
        m_saved = Saved{Configuration::dataPath,        Configuration::varPath,
                        Configuration::cachePath,       Configuration::configFile,
                        Configuration::logFile,         Configuration::cachedDnsDomains,
                        Configuration::binaryHash,      Configuration::logCacheCapacity,
                        Configuration::uiCacheCapacity, Configuration::logLevel,
                        Configuration::telnetPort,      Configuration::logColor,
                        Configuration::logAbsoluteTime, Configuration::dnsCacheDisabled,
                        Configuration::telnetDisabled,  Configuration::registeredOptions,
                        Configuration::optionValues};
    }
    void restore() {
        Configuration::dataPath = m_saved.dataPath;
        Configuration::varPath = m_saved.varPath;
        Configuration::cachePath = m_saved.cachePath;
        Configuration::configFile = m_saved.configFile;
        Configuration::logFile = m_saved.logFile;
        Configuration::cachedDnsDomains = m_saved.cachedDnsDomains;
        Configuration::binaryHash = m_saved.binaryHash;
        Configuration::logCacheCapacity = m_saved.logCacheCapacity;
        Configuration::uiCacheCapacity = m_saved.uiCacheCapacity;
        Configuration::logLevel = m_saved.logLevel;
        Configuration::telnetPort = m_saved.telnetPort;
        Configuration::logColor = m_saved.logColor;
        Configuration::logAbsoluteTime = m_saved.logAbsoluteTime;
        Configuration::dnsCacheDisabled = m_saved.dnsCacheDisabled;
        Configuration::telnetDisabled = m_saved.telnetDisabled;
        Configuration::registeredOptions = m_saved.registeredOptions;
        Configuration::optionValues = m_saved.optionValues;
    }
};

}  // namespace base
}  // namespace quorvex

#endif
