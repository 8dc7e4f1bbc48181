#include "Zoka401Plugin.h"

#include "Base64.h"
#include "CommandTable.h"

namespace quorvex {
namespace platform {

namespace {

void escapeLine(const std::string& in, std::string& out) {
    for (char c : in) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    out += '\n';
}

std::string unescape(const std::string& in) {
    std::string out;
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '\\' && i + 1 < in.size()) {
            ++i;
            out += in[i] == 'n' ? '\n' : in[i];
        } else {
            out += in[i];
        }
    }
    return out;
}

// Strict: every line ends with "\n" and keys come with values.
bool parseStore(const std::string& text, device::ISystem::StoreMap& map) {
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t end = text.find('\n', pos);
        if (end == std::string::npos) return false;
        lines.push_back(unescape(text.substr(pos, end - pos)));
        pos = end + 1;
    }
    if (lines.size() % 2 != 0) return false;
    for (size_t i = 0; i < lines.size(); i += 2) map[lines[i]] = lines[i + 1];
    return true;
}

// Keys as the TV hands them out: Base64 broken over lines.
std::string base64Lines(const std::vector<unsigned char>& bytes) {
    const std::string text = base::Base64::encode(std::string(bytes.begin(), bytes.end()));
    std::string out;
    for (size_t i = 0; i < text.size(); i += 16) out += text.substr(i, 16) + "\n";
    return out;
}

}  // namespace

Zoka401Plugin::Zoka401Plugin(const std::string& dataDir, const std::string& provisioningFile)
    : m_system(dataDir, provisioningFile) {}

std::string Zoka401Plugin::execute(const std::string& plugin, const std::string& command,
                                   const std::string& p1) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(p1.empty() ? command : command + " " + p1);
        if (m_failing.count(command)) return "E";
    }
    return answer(plugin, command, p1);
}

std::string Zoka401Plugin::answer(const std::string& plugin, const std::string& command,
                                  const std::string& p1) {
    CommandTable table;
    std::string why;
    table.load(m_system.commandsPath(), why);
    std::string text;
    if (plugin == "Screen") {
        if (command != "Flag3DEffectSupport" && command != "Flag3DTVConnect") return "E";
        return table.answer(command, text) ? text : std::string("0");
    }
    if (plugin != "ZOKA401") return "E";
    const Provisioning& identity = m_system.provisioning();
    if (command == "storeEncrypted") {
        device::ISystem::StoreMap map;
        if (!parseStore(p1, map)) return "Ebadtext";
        const ZVErr result = m_system.storeEncrypted(map);
        if (result.ok()) return "S";
        return LinuxSystem::isOutOfSpace(result) ? "Enospace" : "E";
    }
    if (command == "loadEncrypted") {
        std::string reply = "S";
        for (const auto& entry : m_system.loadEncrypted()) {
            escapeLine(entry.first, reply);
            escapeLine(entry.second, reply);
        }
        return reply;
    }
    if (command == "gainEsn") return identity.esn.empty() ? "E" : "S" + identity.esn;
    if (command == "gainKpe") return identity.kpe.empty() ? "E" : "S" + base64Lines(identity.kpe);
    if (command == "gainKph") return identity.kph.empty() ? "E" : "S" + base64Lines(identity.kph);
    if (command == "getDeviceModel") {
        std::string model;
        return m_system.getDeviceModel(model) ? "S" + model : "E";
    }
    if (command == "getLanguage") return table.answer(command, text) ? "S" + text : "Sen_us";
    if (command == "getSoftwareVersion") return "S" + identity.softwareVersion;
    if (command == "getFriendlyName") return table.answer(command, text) ? "S" + text : "SQuorvex TV";
    if (command == "isScreensaverOn") return m_system.isScreensaverOn() ? "S1" : "S0";
    if (command == "setRegistered") {
        m_system.setRegistered(p1 == "1");
        return "S";
    }
    if (command == "EnableScreenSaver" || command == "DisableScreenSaver" || command == "DisplayVFD_Status" ||
        command == "DisplayVFD_Time")
        return "S";
    return "E";
}

void Zoka401Plugin::fail(const std::string& command) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failing.insert(command);
}

std::vector<std::string> Zoka401Plugin::calls() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
}

}  // namespace platform
}  // namespace quorvex
