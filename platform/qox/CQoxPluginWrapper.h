#ifndef QOX_CQOXPLUGINWRAPPER_H
#define QOX_CQOXPLUGINWRAPPER_H

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qox {

class QoxLink;

// A handle on one of the framework's plug-ins, by name.
//
// When a plug-in host is named (setPluginSocket, or the environment's
// QOX_PLUGIN_SOCKET), Open connects to that process and the plug-in runs
// there: commands and answers are binary-safe texts, and the plug-in's
// events reach OnEvent on a thread of the handle. Each command waits for
// its answer no longer than the link's call time-out. A plug-in the host does
// not know falls back to the in-process ones below.
//
// In process, the plug-ins are simulated and every call is reported on the
// framework's output as {"plugin": name, "call": function, "args": [...],
// "ret": n}.
//   "Screen": "SetResolution"(width, height) -> 1; "GetResolution" -> 1,
//             answer "WIDTHxHEIGHT" (0x0 until set);
//             "SetScreenResolution"(mode, width, height, extra) -> 1.
//   "Time":   "GetCurrentTime" -> 1, answer the wall clock in seconds;
//             "GetEpochTime" -> 1, answer "I" and the same seconds.
// Any other name is not loaded: every call answers -1.
class CQoxPluginWrapper {
public:
    explicit CQoxPluginWrapper(const std::string& name);
    // A client of the given type (CClientAppFactory), bound to a plug-in by
    // Open.
    explicit CQoxPluginWrapper(int clientType);
    // Owners call Close first: events reach the derived class only until then.
    virtual ~CQoxPluginWrapper();

    CQoxPluginWrapper(const CQoxPluginWrapper&) = delete;
    CQoxPluginWrapper& operator=(const CQoxPluginWrapper&) = delete;

    // The plug-in host's socket for handles opened from now on; empty for
    // none (the environment's QOX_PLUGIN_SOCKET is then used when set).
    static void setPluginSocket(const std::string& path);

    // Binds the handle to a plug-in; 1 when it is loaded, else -1.
    int Open(const std::string& name, const std::string& version, const std::string& alias);
    // The short and the long call form; the plug-in's text answer (empty
    // when the plug-in is gone).
    std::string Execute(const std::string& function, const std::string& arg1, const std::string& arg2,
                        const std::string& arg3, const std::string& arg4);
    std::string Execute(const std::string& function, const std::string& arg1, const std::string& arg2,
                        const std::string& arg3, const std::string& arg4, const std::string& arg5,
                        const std::string& arg6, const std::string& arg7, const std::string& arg8,
                        const std::string& arg9, const std::string& arg10);
    // Unbinds; no event is delivered after it returns.
    void Close();
    // Events of the plug-in; the base ignores them.
    virtual int OnEvent(int, std::string, std::string) { return 1; }

    bool IsLoaded() const;
    // The host process of the plug-in went away or did not answer a command
    // within the call time-out (QoxLink): from then on no command reaches
    // the plug-in, and every one answers at once as not delivered.
    bool IsLost();
    // The plug-in's integer answer, -1 for an unknown plug-in or function
    // (for a plug-in in the host process: 1 when the command reached it, -1
    // when it did not); answer, when given, receives the text answer.
    int Execute(const std::string& function, const std::vector<std::string>& args,
                std::string* answer = nullptr);

private:
    bool callRemote(const std::string& function, const std::vector<std::string>& args, std::string& reply);

    std::string m_name;
    std::mutex m_linkMutex;
    std::shared_ptr<QoxLink> m_link;
};

}  // namespace qox

#endif
