#ifndef QOX_CQOXPLUGINWRAPPER_H
#define QOX_CQOXPLUGINWRAPPER_H

#include <string>
#include <vector>

namespace qox {

// A handle on one of the framework's system plug-ins, by name. Here the
// plug-ins are simulated and every call is reported on the framework's
// output as {"plugin": name, "call": function, "args": [...], "ret": n}.
//   "Screen": "SetResolution"(width, height) -> 1; "GetResolution" -> 1,
//             answer "WIDTHxHEIGHT" (0x0 until set);
//             "SetScreenResolution"(mode, width, height, extra) -> 1.
//   "Time":   "GetCurrentTime" -> 1, answer the wall clock in seconds.
// Any other name is not loaded: every call answers -1.
class CQoxPluginWrapper {
public:
    explicit CQoxPluginWrapper(const std::string& name);
    // A client of the given type, bound to a plug-in by Open.
    explicit CQoxPluginWrapper(int clientType);
    virtual ~CQoxPluginWrapper() = default;

    // Binds the handle to a plug-in; 1 when it is loaded, else -1.
    int Open(const std::string& name, const std::string& version, const std::string& alias);
    // The four-argument call form; the plug-in's text answer.
    std::string Execute(const std::string& function, const std::string& arg1, const std::string& arg2,
                        const std::string& arg3, const std::string& arg4);
    // Events of the plug-in; the base ignores them.
    virtual int OnEvent(int, std::string, std::string) { return 1; }

    bool IsLoaded() const;
    // The plug-in's integer answer, -1 for an unknown plug-in or function;
    // answer, when given, receives the text answer (empty when none).
    int Execute(const std::string& function, const std::vector<std::string>& args,
                std::string* answer = nullptr);

private:
    std::string m_name;
};

}  // namespace qox

#endif
