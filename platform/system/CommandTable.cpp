#include "CommandTable.h"

#include <fstream>

#include "Variant.h"

namespace quorvex {
namespace platform {

using base::Variant;

bool CommandTable::load(const std::string& path, std::string& why) {
    std::ifstream file(path);
    if (!file) {
        why = path + ": cannot be read";
        return false;
    }
    const Variant json = Variant::fromJSON(file);
    // Nothing but white space may follow the object.
    file >> std::ws;
    if (json.type() != Variant::Type::StringMap || !file.eof()) {
        why = path + ": not a JSON object";
        return false;
    }
    std::map<std::string, std::string> answers;
    for (const auto& member : json.map()) {
        switch (member.second.type()) {
            case Variant::Type::String:
                answers[member.first] = member.second.string();
                break;
            case Variant::Type::Boolean:
                answers[member.first] = member.second.boolean() ? "true" : "false";
                break;
            case Variant::Type::Integer:
                answers[member.first] = std::to_string(member.second.integer());
                break;
            default:
                why = path + ": the answer of \"" + member.first + "\" is not a text, flag or integer";
                return false;
        }
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answers.swap(answers);
    return true;
}

bool CommandTable::answer(const std::string& command, std::string& text) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_answers.find(command);
    if (found == m_answers.end()) return false;
    text = found->second;
    return true;
}

void CommandTable::set(const std::string& command, const std::string& text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answers[command] = text;
}

}  // namespace platform
}  // namespace quorvex
