#ifndef QUORVEX_ASE_MIMETYPE_H
#define QUORVEX_ASE_MIMETYPE_H

#include <map>
#include <string>
#include <vector>

namespace quorvex {
namespace ase {

// Clears out, then cuts text from start at every delimiter; each piece is
// trimmed of spaces and tabs, empty pieces stay (so there is at least one).
void splitTrimmed(const std::string& text, size_t start, char delimiter, std::vector<std::string>& out);

// A parsed MIME type text: type "/" subtype, then name=value parameters
// separated by ";" (values plain or double-quoted, backslashes escaping).
// Parsing never throws; a failure shows in valid().
class MimeType {
public:
    enum Type { NONE = 0, APPLICATION = 1, AUDIO = 2, VIDEO = 3, TEXT = 4, IMAGE = 5 };

    MimeType() = default;
    explicit MimeType(const std::string& text) { parse(text); }

    bool parse(const std::string& text);
    bool valid() const { return m_valid; }
    Type type() const { return m_type; }
    const std::string& subtype() const { return m_subtype; }
    const std::map<std::string, std::string>& parameters() const { return m_parameters; }
    // Exact name; out untouched when absent.
    bool getParameter(const std::string& name, std::string& value) const;

    // Same type and subtype; parameters and validity do not count.
    bool operator==(const MimeType& other) const {
        return m_type == other.m_type && m_subtype == other.m_subtype;
    }
    bool operator!=(const MimeType& other) const { return !(*this == other); }

private:
    bool m_valid = false;
    Type m_type = NONE;
    std::string m_subtype;
    std::map<std::string, std::string> m_parameters;
};

}  // namespace ase
}  // namespace quorvex

#endif
