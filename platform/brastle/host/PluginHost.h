#ifndef BRASTLE_HOST_PLUGINHOST_H
#define BRASTLE_HOST_PLUGINHOST_H

// What the content-manager hosts share: loading a plug-in library, one JSON
// line per command on standard input, one JSON line per answer or
// completion on standard output, the plug-in's log on standard error.

#include <dlfcn.h>
#include <json/json.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include "CCDebug.h"
#include "HttpDelegator.h"
#include "JsonLineOutput.h"
#include "WConfigManager.h"
#include "WPlugin.h"

namespace brastlehost {

using jsonlines::emit;

// A plug-in library and its one plug-in object.
class PluginLibrary {
public:
    explicit PluginLibrary(const char* host) : m_host(host) {}
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    // Every symbol is resolved at load (RTLD_NOW).
    bool load(const std::string& path) {
        m_library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!m_library) {
            std::fprintf(stderr, "%s: cannot load %s: %s\n", m_host, path.c_str(), dlerror());
            return false;
        }
        m_create = reinterpret_cast<W::FnCreatePlugin>(dlsym(m_library, "createPlugin"));
        m_destroy = reinterpret_cast<W::FnDestroyPlugin>(dlsym(m_library, "destroyPlugin"));
        if (!m_create || !m_destroy) {
            std::fprintf(stderr, "%s: %s lacks createPlugin or destroyPlugin\n", m_host, path.c_str());
            return false;
        }
        m_plugin = m_create();
        return m_plugin != nullptr;
    }

    ~PluginLibrary() {
        destroy();
        W::HttpDelegator::getInstance()->shutdown();
        if (m_library) dlclose(m_library);
    }

    void destroy() {
        if (m_plugin) m_destroy(m_plugin);
        m_plugin = nullptr;
    }

    W::WPlugin* plugin() const { return m_plugin; }
    bool valid() const { return m_plugin && m_plugin->isValid(); }

private:
    const char* m_host;
    void* m_library = nullptr;
    W::FnCreatePlugin m_create = nullptr;
    W::FnDestroyPlugin m_destroy = nullptr;
    W::WPlugin* m_plugin = nullptr;
};

// The longest command line taken.
const size_t kMaxLine = 1 << 20;

// One line of at most kMaxLine bytes; false at the end of input. A longer
// line is read to its end and reported as too long.
inline bool readLine(std::istream& in, std::string& line, bool& tooLong) {
    line.clear();
    tooLong = false;
    int c;
    while ((c = in.get()) != EOF) {
        if (c == '\n') return true;
        if (line.size() < kMaxLine)
            line += static_cast<char>(c);
        else
            tooLong = true;
    }
    return !line.empty() || tooLong;
}

// The host's main: "--plugin LIBRARY --config FRAMEWORK.json [--debug-level
// N]", then "ready" and one answer per command line. run answers a command;
// "destroy" destroys the plug-in object, as the end of input does.
inline int hostMain(const char* host, int argc, char** argv,
                    const std::function<Json::Value(PluginLibrary&, const Json::Value&)>& run) {
    const auto usage = [host] {
        std::fprintf(stderr, "usage: %s --plugin LIBRARY --config FRAMEWORK.json [--debug-level N]\n", host);
        return 2;
    };
    std::string library, config;
    for (int i = 1; i < argc; i += 2) {
        const std::string option = argv[i];
        if (i + 1 >= argc) return usage();
        if (option == "--plugin")
            library = argv[i + 1];
        else if (option == "--config")
            config = argv[i + 1];
        else if (option == "--debug-level")
            CWCCDebug::setFrameworkLevel(std::strtoul(argv[i + 1], nullptr, 10));
        else
            return usage();
    }
    if (library.empty() || config.empty()) return usage();
    W::HttpDelegator::initLibrary();
    if (!W::WConfigManager::getInstance()->load(config)) {
        std::fprintf(stderr, "%s: cannot read the configuration %s\n", host, config.c_str());
        return 1;
    }
    CCDebug::DebugIO.store(stderr);
    {
        PluginLibrary plugin(host);
        if (!plugin.load(library)) return 1;
        Json::Value ready;
        ready["ready"] = true;
        ready["valid"] = plugin.valid();
        emit(ready);
        Json::CharReaderBuilder builder;
        builder["stackLimit"] = 10;
        const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        std::string line;
        bool tooLong = false;
        while (readLine(std::cin, line, tooLong)) {
            if (tooLong) {
                std::fprintf(stderr, "%s: a command line over %zu bytes is dropped\n", host, kMaxLine);
                continue;
            }
            if (line.empty()) continue;
            // A line the reader throws on (nested too deep, say) is answered
            // like any other bad line: the plug-in's requests stay in flight.
            try {
                Json::Value command;
                std::string errors;
                if (!reader->parse(line.data(), line.data() + line.size(), &command, &errors) ||
                    !command.isObject()) {
                    Json::Value out;
                    out["error"] = "not a JSON object";
                    emit(out);
                    continue;
                }
                if (command["op"].asString() == "destroy") {
                    plugin.destroy();
                    Json::Value out;
                    out["op"] = "destroy";
                    emit(out);
                    continue;
                }
                if (!plugin.plugin()) {
                    Json::Value out;
                    out["op"] = command["op"];
                    out["error"] = "no plug-in";
                    emit(out);
                    continue;
                }
                emit(run(plugin, command));
            } catch (const std::exception& error) {
                Json::Value out;
                out["error"] = error.what();
                emit(out);
            }
        }
    }
    CCDebug::DebugIO.store(nullptr);
    return 0;
}

}  // namespace brastlehost

#endif
