#include "EpgRowFormat.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>

#include "EpgSQLPluginVarnholt.h"
#include "EpgSQLPluginVarnholtUtil.h"

namespace {

// Printable ASCII that neither JSON nor XML escapes.
bool plainByte(unsigned char c) {
    return c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

bool plain(const char* text, size_t length) {
    for (size_t i = 0; i < length; ++i)
        if (!plainByte(static_cast<unsigned char>(text[i]))) return false;
    return true;
}

// A name that both formats print as itself: JSON as a string, XML as the
// element's own name.
bool plainName(const std::string& name) {
    if (name.empty() || name.size() > 64) return false;
    if (!(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_')) return false;
    if (name.size() >= 3 && (name[0] | 0x20) == 'x' && (name[1] | 0x20) == 'm' && (name[2] | 0x20) == 'l')
        return false;
    for (const char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
    return true;
}

bool isTimeColumn(const char* name) {
    return name && (std::strcmp(name, "ProgramStartTime") == 0 || std::strcmp(name, "ProgramEndTime") == 0);
}

// The opening of a member: JSON's name and colon, XML's start tag.
void openMember(std::string& out, int format, const std::string& name, const char* type) {
    if (format == QUILB_RDOC_JSON) {
        out += '"';
        out += name;
        out += "\":";
    } else {
        out += '<';
        out += name;
        out += " type=\"";
        out += type;
        out += "\">";
    }
}

void closeMember(std::string& out, int format, const std::string& name) {
    if (format == QUILB_RDOC_XML) {
        out += "</";
        out += name;
        out += '>';
    }
}

void printText(std::string& out, int format, const std::string& name, const char* text, size_t length) {
    openMember(out, format, name, "text");
    if (format == QUILB_RDOC_JSON) out += '"';
    out.append(text, length);
    if (format == QUILB_RDOC_JSON) out += '"';
    closeMember(out, format, name);
}

void printNull(std::string& out, int format, const std::string& name) {
    if (format == QUILB_RDOC_JSON) {
        openMember(out, format, name, nullptr);
        out += "null";
    } else {
        out += '<';
        out += name;
        out += " type=\"null\"/>";
    }
}

void printBoolean(std::string& out, int format, const std::string& name, bool value) {
    openMember(out, format, name, "boolean");
    out += value ? "true" : "false";
    closeMember(out, format, name);
}

}  // namespace

EpgRowFormat::EpgRowFormat(sqlite3_stmt* statement, int kind, std::vector<Extra> extras)
    : m_extras(std::move(extras)) {
    // Ordered by name, the later column of a name winning.
    std::map<std::string, int> byName;
    EpgSQLPluginVarnholt names;
    const int columns = sqlite3_column_count(statement);
    for (int i = 0; i < columns; ++i) {
        const char* column = sqlite3_column_name(statement, i);
        std::string name;
        names.m_convertColNameToUrParam(column ? column : "", kind, name);
        byName[name] = i;
    }
    for (const auto& entry : byName) {
        const std::string& name = entry.first;
        const Shape shape = name == "scrambled"                ? Shape::BOOLEAN
                            : name == "start" || name == "end" ? Shape::TIME
                                                               : Shape::TEXT;
        m_members.push_back({name, entry.second, isTimeColumn(sqlite3_column_name(statement, entry.second)),
                             shape, plainName(name)});
    }
    for (const Extra& extra : m_extras)
        m_plainExtras =
            m_plainExtras && plainName(extra.first) && plain(extra.second.data(), extra.second.size());
}

const char* EpgRowFormat::value(const Member& member, sqlite3_stmt* statement, char*& owned) const {
    owned = nullptr;
    if (sqlite3_column_type(statement, member.column) == SQLITE_NULL) return nullptr;
    if (member.shape != Shape::TIME) return epgColumnText(statement, member.column);
    const int64_t seconds = member.timeColumn
                                ? sqlite3_column_int64(statement, member.column)
                                : std::strtoll(epgColumnText(statement, member.column), nullptr, 10);
    owned = t_get_ISO8601_from_UNIX(seconds);
    return owned;
}

void EpgRowFormat::addTo(QUILB_rdoc_node* node, sqlite3_stmt* statement) const {
    for (const Member& member : m_members) {
        char* owned;
        const char* text = value(member, statement, owned);
        if (member.shape == Shape::BOOLEAN)
            QUILB_rdoc_add_boolean(node, member.name.c_str(), text);
        else
            QUILB_rdoc_add_UTF8(node, member.name.c_str(), text);
        std::free(owned);
    }
    for (const Extra& extra : m_extras) QUILB_rdoc_add_UTF8(node, extra.first.c_str(), extra.second.c_str());
}

bool EpgRowFormat::print(std::string& out, int format, sqlite3_stmt* statement) const {
    if (!m_plainExtras || (format != QUILB_RDOC_JSON && format != QUILB_RDOC_XML)) return false;
    const size_t mark = out.size();
    const bool json = format == QUILB_RDOC_JSON;
    out += json ? "{" : "<item type=\"object\">";
    bool first = true;
    const auto separate = [&] {
        if (json && !first) out += ',';
        first = false;
    };
    for (const Member& member : m_members) {
        char* owned;
        const char* text = value(member, statement, owned);
        const size_t length = !text   ? 0
                              : owned ? std::strlen(owned)
                                      : static_cast<size_t>(sqlite3_column_bytes(statement, member.column));
        // A boolean prints as true or false whatever its text.
        const bool printable =
            member.plainName && (member.shape == Shape::BOOLEAN || !text || plain(text, length));
        if (printable) {
            separate();
            if (member.shape == Shape::BOOLEAN)
                printBoolean(out, format, member.name, text && std::strcmp(text, "true") == 0);
            else if (!text)
                printNull(out, format, member.name);
            else
                printText(out, format, member.name, text, length);
        }
        std::free(owned);
        if (!printable) {
            out.resize(mark);
            return false;
        }
    }
    for (const Extra& extra : m_extras) {
        separate();
        printText(out, format, extra.first, extra.second.data(), extra.second.size());
    }
    out += json ? "}" : "</item>";
    return true;
}
