#ifndef QOX_CEMPENGINEBASE_H
#define QOX_CEMPENGINEBASE_H

#include <functional>
#include <string>

namespace qox {

// The eight strings of a launch request.
struct ParamList {
    std::string param1, param2, param3, param4, param5, param6, param7, param8;
};

// Base of a module's engine: the framework delivers its commands here and
// the module sends its events back through SendEvent. The virtual order is
// the framework's and must not change.
class CEmpEngineBase {
public:
    // Where SendEvent goes; the framework's main loop installs it.
    typedef std::function<void(int type, const std::string& target, const std::string& text)> EventSink;

    CEmpEngineBase() = default;
    CEmpEngineBase(const CEmpEngineBase&) = delete;
    CEmpEngineBase& operator=(const CEmpEngineBase&) = delete;

    virtual ~CEmpEngineBase();
    // A command with up to four parameters; 1 when the engine knows it.
    virtual int Execute(std::string& result, const std::string& command, const std::string& param1,
                        const std::string& param2, const std::string& param3, const std::string& param4);
    // A launch request with eight parameters; true when the engine knows it.
    virtual bool ExecuteWithParamList(std::string& result, const std::string& command,
                                      const ParamList& params);
    // Called by the framework just before it deletes the engine.
    virtual void Destroy();

    // Any thread may send; events reach the framework in the order sent.
    void SendEvent(int type, const std::string& text);
    // The same addressed to a named receiver of the framework.
    void SendEvent(int type, const std::string& target, const std::string& text);
    // Store a command's answer in the framework's result string: here a
    // JSON value (a number, or a quoted text).
    void SetReturnValueInteger(std::string& result, int value);
    void SetReturnValueASCII(std::string& result, std::string& text);

    void setEventSink(EventSink sink);

private:
    EventSink m_sink;
};

}  // namespace qox

#endif
