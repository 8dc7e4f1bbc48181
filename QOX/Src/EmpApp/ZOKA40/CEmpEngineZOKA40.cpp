#include "CEmpEngineZOKA40.h"

#include "ModuleLog.h"
#include "PercentEncoding.h"

namespace qox {

namespace {

// The value of "key=" in text: from its first occurrence up to the next
// "&"; found false when text has no such key.
std::string payloadValue(const std::string& text, const std::string& key, bool& found) {
    const size_t at = text.find(key);
    found = at != std::string::npos;
    if (!found) return std::string();
    const std::string rest = text.substr(at);
    return rest.substr(0, rest.find('&')).substr(key.size());
}

}  // namespace

CEmpEngineZOKA40::CEmpEngineZOKA40()
    : m_shutdownWatcher([this] {
          m_controller.SetEventHandler(this);
          QOXZOKA40::Terminate();
      }) {
    ZOKA40_LOG("CEmpEngineZOKA40 Constructor Starts. \n");
    m_shutdownWatcher.start();
}

CEmpEngineZOKA40::~CEmpEngineZOKA40() {
    ZOKA40_LOG("CEmpEngineZOKA40 Destructor Called\n");
}

int CEmpEngineZOKA40::Execute(std::string& result, const std::string& command, const std::string& param1,
                              const std::string& param2, const std::string& param3,
                              const std::string& param4) {
    if (command == "StartZOKA40") {
        ZOKA40_LOG("\n[[]] -_-_-_-_-_ StartZOKA40 -_-_-_-_-_\n");
        if (!param1.empty() && !param2.empty() && !param3.empty() && !param4.empty())
            ZOKA40_LOG("\n[[]] -_-_-_-_-_ StartZOKA40 -_-_-_-_-_ WITH ARG\n");
        else
            ZOKA40_LOG("[[]] Default StartZOKA40 -r 6355 -x html -T all\n");
        m_controller.SetEventHandler(this);
        SetReturnValueInteger(
            result, m_controller.StartZOKA40_ParamList(param1.c_str(), param2.c_str(), param3.c_str(),
                                                       param4.c_str(), "", "", "", ""));
        return 1;
    }
    if (command == "3DchangeEvent") {
        m_controller.Handle3DchangeEvent(param1, param2, param3);
        SetReturnValueInteger(result, 0);
        return 1;
    }
    if (command == "on3DEvent") {
        m_controller.Handle3DEvent(param1, param2);
        SetReturnValueInteger(result, 0);
        return 1;
    }
    if (command == "on2DEvent") {
        m_controller.Handle2DEvent(param1, param2);
        SetReturnValueInteger(result, 0);
        return 1;
    }
    if (command == "onResolutionChanged") {
        m_controller.HandleResolutionChanged();
        ZOKA40_LOG("\n [[]] -_-_-_-_-_ onResolutionChanged ret val = [%d]-_-_-_-_-_ \n", 0);
        ZOKA40_LOG("\n [[]] -_-_-_-_-_ onResolutionChanged key val = [%s]-_-_-_-_-_ \n", param1.c_str());
        SetReturnValueInteger(result, 0);
        return 1;
    }
    if (command == "onKeyEvent") {
        ZOKA40_LOG("\n [[]] -_-_-_-_-_ onKeyEvent -_-_-_-_-_ \n");
        m_controller.HandleKeyEvent(param1, param2);
        ZOKA40_LOG("\n [[]] -_-_-_-_-_ onKeyEvent ret val = [%d]-_-_-_-_-_ \n", 0);
        ZOKA40_LOG("\n [[]] -_-_-_-_-_ onKeyEvent key val = [%s]-_-_-_-_-_ \n", param1.c_str());
        SetReturnValueInteger(result, 0);
        return 1;
    }
    if (command == "quit") {
        // Its "exit" comes back through this engine, also before any start.
        m_controller.SetEventHandler(this);
        m_controller.Quit();
        return 1;
    }
    if (command == "onunloaded") {
        ZOKA40_LOG("\n [[]] -_-_-_-_-_ onunloaded -_-_-_-_-_ \n");
        const int answer = m_controller.onunloaded();
        ZOKA40_LOG("\n [[]] -_-_-_-_-_ onunloaded  ret val = [%d]-_-_-_-_-_ \n", answer);
        SetReturnValueInteger(result, answer);
        return 1;
    }
    if (command == "Stop") {
        ZOKA40_LOG("\n [[]] -_-_-_-_-_ Stop -_-_-_-_-_ \n");
        const int answer = m_controller.Stop();
        ZOKA40_LOG("\n [[]] -_-_-_-_-_ Stop ret val = [%d]-_-_-_-_-_ \n", answer);
        SetReturnValueInteger(result, answer);
        return 1;
    }
    if (command == "signURL") {
        if (param1.empty()) {
            ZOKA40_LOG("\n[[]] EmpEngineZOKA40 signURL WITH NO ARG, check your code param1 is empty\n");
            SetReturnValueInteger(result, -1);
        } else {
            std::string text = m_controller.signURL(param1);
            SetReturnValueASCII(result, text);
        }
        return 1;
    }
    if (command == "chkHotelTV") {
        if (!param1.empty()) m_controller.chkHotelTV(param1);
        return 1;
    }
    return 0;
}

std::string CEmpEngineZOKA40::encodePayload(const std::string& text) {
    std::string encoded =
        quorvex::application::velmar::urlEncode(text.c_str(), static_cast<int>(text.size()));
    // The dial field's separators keep the form its readers expect.
    return ReplacePayload(encoded, "%3D", "%3d");
}

std::string CEmpEngineZOKA40::rewriteLaunchParam6(const std::string& param6, const std::string& param7) {
    bool hasData1 = false;
    bool hasData2 = false;
    const std::string value1 = payloadValue(param7, "data1=", hasData1);
    const std::string value2 = payloadValue(param7, "data2=", hasData2);
    if (hasData1 && hasData2 && param7.find("contentid") == std::string::npos) {
        // A launch with both data fields: the dial field carries the two.
        const std::string rewritten =
            "dial=data1%3d" + encodePayload(value1) + "%26data2%3d" + encodePayload(value2) + "&" + param6;
        ZOKA40_LOG("\n[[]] EmpEngineZOKA40 find data1,data2,=[%zu bytes]\n", rewritten.size());
        return rewritten;
    }
    ZOKA40_LOG("\n[[]] EmpEngineZOKA40 cannot find data1,data2,=[%zu bytes]\n", param7.size());
    if (param6 == param7) return "dial=&" + param6;
    // Every field of any other payload (a content launch, a single data
    // field), each encoded; none is dropped.
    return "dial=" + encodePayload(param7) + "&" + param6;
}

std::string CEmpEngineZOKA40::ReplacePayload(std::string text, std::string from, std::string to) {
    if (from.empty() || to.find(from) != std::string::npos) return text;
    size_t at;
    while ((at = text.find(from)) != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

bool CEmpEngineZOKA40::ExecuteWithParamList(std::string& result, const std::string& command,
                                            const ParamList& params) {
    ParamList copy = params;
    copy.param6 = rewriteLaunchParam6(params.param6, params.param7);
    if (command.empty()) {
        ZOKA40_LOG("\033[1;31;42m Command length is <= 0.\n \33[0m ");
        return false;
    }
    if (command != "StartZOKA40") return false;
    m_controller.SetEventHandler(this);
    const int started = m_controller.StartZOKA40_ParamList(
        copy.param1.c_str(), copy.param2.c_str(), copy.param3.c_str(), copy.param4.c_str(),
        copy.param5.c_str(), copy.param6.c_str(), copy.param7.c_str(), copy.param8.c_str());
    const int answer = started != 0 ? 1 : 0;
    ZOKA40_LOG("\n[[]] EmpEngineZOKA40 StartZOKA40=[%d]\n", answer);
    SetReturnValueInteger(result, answer);
    return true;
}

}  // namespace qox
