#ifndef QOX_SIM_SIMPLUGIN_H
#define QOX_SIM_SIMPLUGIN_H

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qoxsim {

// The side of one client connection that a plug-in sees: where its events go.
class PluginHost {
public:
    virtual ~PluginHost() = default;
    // Safe from any thread until the plug-in's closed() has returned.
    virtual void emit(int type, const std::string& param1, const std::string& param2) = 0;
};

// Settings shared by every plug-in of the simulator: the fault knobs and
// test settings, changed at run time through the "QoxSimControl" plug-in.
class Knobs {
public:
    void set(const std::string& key, const std::string& value);
    std::string get(const std::string& key, const std::string& fallback = std::string()) const;
    long long number(const std::string& key, long long fallback) const;
    bool has(const std::string& key) const;

private:
    mutable std::mutex m_mutex;
    std::map<std::string, std::string> m_values;
};

Knobs& knobs();

// One opened plug-in on one connection.
class SimPlugin {
public:
    virtual ~SimPlugin() = default;
    // fields[0] is the command, the rest its parameters; the reply text.
    virtual std::string execute(const std::vector<std::string>& fields) = 0;
    // False when the command is to go unanswered, as by a plug-in that hangs:
    // execute is not called and the connection reads the next command.
    virtual bool answers(const std::vector<std::string>& fields) {
        (void)fields;
        return true;
    }
    // The connection is going: no emit after this returns.
    virtual void closed() {}
};

typedef std::unique_ptr<SimPlugin> (*PluginFactory)(const std::string& version, PluginHost& host);

// Plug-ins register by name from their own file: one static
// PluginRegistration per plug-in.
struct PluginRegistration {
    PluginRegistration(const char* name, PluginFactory factory);
};

// Null for an unknown name or a version the plug-in refuses.
std::unique_ptr<SimPlugin> makePlugin(const std::string& name, const std::string& version, PluginHost& host);

// The folder where plug-ins write what they received; empty for none.
std::string dumpFolder();

}  // namespace qoxsim

#endif
