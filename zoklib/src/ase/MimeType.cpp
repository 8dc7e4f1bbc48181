#include "MimeType.h"

namespace quorvex {
namespace ase {

namespace {
const char* const BLANKS = " \t";

std::string trim(const std::string& text) {
    const size_t first = text.find_first_not_of(BLANKS);
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(BLANKS) - first + 1);
}

std::string withoutBackslashes(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\') {
            if (++i == text.size()) break;
        }
        out += text[i];
    }
    return out;
}

const std::map<std::string, MimeType::Type>& typeNames() {
    static const std::map<std::string, MimeType::Type> names = {{"application", MimeType::APPLICATION},
                                                                {"audio", MimeType::AUDIO},
                                                                {"video", MimeType::VIDEO},
                                                                {"text", MimeType::TEXT},
                                                                {"image", MimeType::IMAGE}};
    return names;
}
}  // namespace

void splitTrimmed(const std::string& text, size_t start, char delimiter, std::vector<std::string>& out) {
    out.clear();
    for (;;) {
        const size_t at = start < text.size() ? text.find(delimiter, start) : std::string::npos;
        out.push_back(trim(start < text.size() ? text.substr(start, at - start) : std::string()));
        if (at == std::string::npos) return;
        start = at + 1;
    }
}

bool MimeType::parse(const std::string& text) {
    m_valid = false;
    m_type = NONE;
    m_subtype.clear();
    m_parameters.clear();

    const size_t slash = text.find('/');
    if (slash == std::string::npos) return false;
    const auto type = typeNames().find(trim(text.substr(0, slash)));
    if (type == typeNames().end()) return false;
    m_type = type->second;

    size_t at = text.find_first_of(" \t;", slash + 1);
    m_subtype = text.substr(slash + 1, at == std::string::npos ? std::string::npos : at - slash - 1);
    if (at != std::string::npos) at = text.find(';', at);

    while (at != std::string::npos) {
        const size_t equals = text.find('=', at + 1);
        // A bare name without "=" ends the parameters; what came before stands.
        if (equals == std::string::npos) break;
        const std::string name = trim(text.substr(at + 1, equals - at - 1));
        size_t valueStart = text.find_first_not_of(BLANKS, equals + 1);
        std::string value;
        if (valueStart == std::string::npos) {
            at = std::string::npos;
        } else if (text[valueStart] == ';') {
            at = valueStart;
        } else if (text[valueStart] == '"') {
            size_t close = valueStart + 1;
            while ((close = text.find('"', close)) != std::string::npos && text[close - 1] == '\\') ++close;
            if (close == std::string::npos) return false;
            value = text.substr(valueStart + 1, close - valueStart - 1);
            at = text.find(';', close);
        } else {
            at = text.find(';', valueStart);
            value =
                trim(text.substr(valueStart, at == std::string::npos ? std::string::npos : at - valueStart));
        }
        m_parameters.emplace(name, withoutBackslashes(value));
    }
    m_valid = true;
    return true;
}

bool MimeType::getParameter(const std::string& name, std::string& value) const {
    const auto found = m_parameters.find(name);
    if (found == m_parameters.end()) return false;
    value = found->second;
    return true;
}

}  // namespace ase
}  // namespace quorvex
