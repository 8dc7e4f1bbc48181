#ifndef QOX_CQOXPLUGINWRAPPER_H
#define QOX_CQOXPLUGINWRAPPER_H

#include <string>
#include <vector>

namespace qox {

// A handle on one of the framework's system plug-ins, by name. Here the
// plug-ins are simulated and every call is reported on the framework's
// output as {"plugin": name, "call": function, "args": [...], "ret": n}.
//   "Screen": "SetResolution"(width, height) -> 1; "GetResolution" -> 1,
//             answer "WIDTHxHEIGHT" (0x0 until set).
//   "Time":   "GetCurrentTime" -> 1, answer the wall clock in seconds.
// Any other name is not loaded: every call answers -1.
class CQoxPluginWrapper {
public:
    explicit CQoxPluginWrapper(const std::string& name);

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
