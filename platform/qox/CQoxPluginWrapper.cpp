#include "CQoxPluginWrapper.h"

#include <cstdlib>
#include <ctime>
#include <mutex>

#include "FrameworkOutput.h"
#include "QoxLink.h"
#include "Variant.h"

namespace qox {

namespace {

std::mutex& socketMutex() {
    static std::mutex mutex;
    return mutex;
}

std::string& socketSetting() {
    static std::string path;
    return path;
}

std::string pluginSocket() {
    std::lock_guard<std::mutex> lock(socketMutex());
    if (!socketSetting().empty()) return socketSetting();
    const char* env = std::getenv("QOX_PLUGIN_SOCKET");
    return env ? env : "";
}

struct ScreenState {
    std::mutex mutex;
    int width = 0;
    int height = 0;
};

ScreenState& screen() {
    static ScreenState state;
    return state;
}

int callScreen(const std::string& function, const std::vector<std::string>& args, std::string& answer) {
    ScreenState& state = screen();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (function == "SetResolution" && args.size() == 2) {
        state.width = std::atoi(args[0].c_str());
        state.height = std::atoi(args[1].c_str());
        return 1;
    }
    if (function == "SetScreenResolution" && args.size() == 4) {
        state.width = std::atoi(args[1].c_str());
        state.height = std::atoi(args[2].c_str());
        return 1;
    }
    if (function == "GetResolution") {
        answer = std::to_string(state.width) + "x" + std::to_string(state.height);
        return 1;
    }
    return -1;
}

int callTime(const std::string& function, std::string& answer) {
    const std::string seconds = std::to_string(static_cast<long long>(std::time(nullptr)));
    if (function == "GetCurrentTime")
        answer = seconds;
    else if (function == "GetEpochTime")
        answer = "I" + seconds;
    else
        return -1;
    return 1;
}

void report(const std::string& plugin, const std::string& function, const std::vector<std::string>& args,
            int result, const std::string& answer) {
    quorvex::base::Variant::Array argList;
    for (const std::string& arg : args) argList.emplace_back(arg);
    quorvex::base::Variant line;
    line["plugin"] = plugin;
    line["call"] = function;
    line["args"] = quorvex::base::Variant(std::move(argList));
    line["ret"] = result;
    if (!answer.empty()) line["answer"] = answer;
    FrameworkOutput::write(line);
}

}  // namespace

CQoxPluginWrapper::CQoxPluginWrapper(const std::string& name) : m_name(name) {}

CQoxPluginWrapper::CQoxPluginWrapper(int) {}

CQoxPluginWrapper::~CQoxPluginWrapper() {
    Close();
}

void CQoxPluginWrapper::setPluginSocket(const std::string& path) {
    std::lock_guard<std::mutex> lock(socketMutex());
    socketSetting() = path;
}

int CQoxPluginWrapper::Open(const std::string& name, const std::string& version, const std::string& alias) {
    Close();
    m_name = name;
    const std::string socketPath = pluginSocket();
    if (!socketPath.empty()) {
        std::shared_ptr<QoxLink> link = QoxLink::connect(
            socketPath,
            [this](int type, const std::string& p1, const std::string& p2) { OnEvent(type, p1, p2); });
        if (link && link->call({"open", name, version, alias}) == "T") {
            std::lock_guard<std::mutex> lock(m_linkMutex);
            m_link = std::move(link);
            return 1;
        }
        if (link) link->close();
    }
    const int result = IsLoaded() ? 1 : -1;
    report(name, "Open", {name, version, alias}, result, std::string());
    return result;
}

std::string CQoxPluginWrapper::Execute(const std::string& function, const std::string& arg1,
                                       const std::string& arg2, const std::string& arg3,
                                       const std::string& arg4) {
    std::string answer;
    Execute(function, {arg1, arg2, arg3, arg4}, &answer);
    return answer;
}

std::string CQoxPluginWrapper::Execute(const std::string& function, const std::string& arg1,
                                       const std::string& arg2, const std::string& arg3,
                                       const std::string& arg4, const std::string& arg5,
                                       const std::string& arg6, const std::string& arg7,
                                       const std::string& arg8, const std::string& arg9,
                                       const std::string& arg10) {
    std::string answer;
    Execute(function, {arg1, arg2, arg3, arg4, arg5, arg6, arg7, arg8, arg9, arg10}, &answer);
    return answer;
}

void CQoxPluginWrapper::Close() {
    std::shared_ptr<QoxLink> link;
    {
        std::lock_guard<std::mutex> lock(m_linkMutex);
        link.swap(m_link);
    }
    if (link) link->close();
}

bool CQoxPluginWrapper::IsLoaded() const {
    return m_name == "Screen" || m_name == "Time";
}

bool CQoxPluginWrapper::IsLost() {
    std::lock_guard<std::mutex> lock(m_linkMutex);
    return m_link && m_link->broken();
}

bool CQoxPluginWrapper::callRemote(const std::string& function, const std::vector<std::string>& args,
                                   std::string& reply) {
    std::shared_ptr<QoxLink> link;
    {
        std::lock_guard<std::mutex> lock(m_linkMutex);
        link = m_link;
    }
    if (!link) return false;
    std::vector<std::string> fields;
    fields.reserve(args.size() + 2);
    fields.push_back("exec");
    fields.push_back(function);
    fields.insert(fields.end(), args.begin(), args.end());
    return link->call(fields, reply);
}

int CQoxPluginWrapper::Execute(const std::string& function, const std::vector<std::string>& args,
                               std::string* answer) {
    bool remote;
    {
        std::lock_guard<std::mutex> lock(m_linkMutex);
        remote = m_link != nullptr;
    }
    if (remote) {
        std::string text;
        const bool reached = callRemote(function, args, text);
        if (answer) *answer = text;
        return reached ? 1 : -1;
    }
    std::string text;
    int result = -1;
    if (m_name == "Screen")
        result = callScreen(function, args, text);
    else if (m_name == "Time")
        result = callTime(function, text);
    if (answer) *answer = text;
    report(m_name, function, args, result, text);
    return result;
}

}  // namespace qox
