#include "QuilbDocument.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

struct QUILB_rdoc_node {
    enum Kind { OBJECT, LIST, INTEGER, BOOLEAN, TEXT, NULLTEXT };
    Kind kind = OBJECT;
    std::string name;
    bool named = false;
    long long integer = 0;
    bool boolean = false;
    std::string text;
    std::vector<QUILB_rdoc_node*> children;
    QUILB_rdoc_node* parent = nullptr;
    QUILB_rdoc_node* document = nullptr;
    bool placed = false;
    // Only the root's: every node of the document.
    std::vector<std::unique_ptr<QUILB_rdoc_node>> owned;
};

namespace {

// Where a document prints: only counted, or written into a buffer that the
// count has sized.
class Printer {
public:
    explicit Printer(char* buffer = nullptr) : m_buffer(buffer) {}
    void push_back(char c) { write(&c, 1); }
    Printer& operator+=(const std::string& text) {
        write(text.data(), text.size());
        return *this;
    }
    Printer& operator+=(const char* text) {
        write(text, std::strlen(text));
        return *this;
    }
    size_t size() const { return m_size; }

private:
    void write(const char* bytes, size_t count) {
        if (m_buffer) std::memcpy(m_buffer + m_size, bytes, count);
        m_size += count;
    }
    char* m_buffer;
    size_t m_size = 0;
};

QUILB_rdoc_node* newNode(QUILB_rdoc* document, QUILB_rdoc_node::Kind kind) {
    if (!document) return nullptr;
    std::unique_ptr<QUILB_rdoc_node> node(new (std::nothrow) QUILB_rdoc_node);
    if (!node) return nullptr;
    node->kind = kind;
    node->document = document;
    QUILB_rdoc_node* raw = node.get();
    document->owned.push_back(std::move(node));
    return raw;
}

int place(QUILB_rdoc_node* parent, const char* name, QUILB_rdoc_node* child) {
    if (!parent || !child || child->placed || child == parent || child->document != parent->document)
        return -1;
    if (parent->kind != QUILB_rdoc_node::OBJECT && parent->kind != QUILB_rdoc_node::LIST) return -1;
    for (QUILB_rdoc_node* up = parent; up; up = up->parent)
        if (up == child) return -1;
    // An object that receives an element before any member is a list.
    if (!name && parent->kind == QUILB_rdoc_node::OBJECT && parent->children.empty() &&
        parent != parent->document)
        parent->kind = QUILB_rdoc_node::LIST;
    if ((name != nullptr) != (parent->kind == QUILB_rdoc_node::OBJECT)) return -1;
    child->named = name != nullptr;
    if (name) child->name = name;
    child->placed = true;
    child->parent = parent;
    parent->children.push_back(child);
    return 0;
}

int addLeaf(QUILB_rdoc_node* parent, const char* name, QUILB_rdoc_node::Kind kind, long long integer,
            bool boolean, const char* text) {
    if (!parent) return -1;
    QUILB_rdoc_node* node = newNode(parent->document, kind);
    if (!node) return -1;
    node->integer = integer;
    node->boolean = boolean;
    if (text) node->text = text;
    return place(parent, name, node);
}

// The next code point of UTF-8 text at i, advancing i; U+FFFD (one byte
// consumed) for a byte that does not start a well-formed sequence.
unsigned nextCodePoint(const std::string& text, size_t& i) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    size_t length = 0;
    unsigned cp = 0;
    unsigned minimum = 0;
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2, cp = lead & 0x1F, minimum = 0x80;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3, cp = lead & 0x0F, minimum = 0x800;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4, cp = lead & 0x07, minimum = 0x10000;
    if (length == 0 || i + length > text.size()) {
        ++i;
        return 0xFFFD;
    }
    for (size_t k = 1; k < length; ++k) {
        const unsigned char c = static_cast<unsigned char>(text[i + k]);
        if ((c & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        cp = cp << 6 | (c & 0x3F);
    }
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return 0xFFFD;
    }
    i += length;
    return cp;
}

void appendUtf8(Printer& out, unsigned cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | cp >> 6));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | cp >> 12));
        out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | cp >> 18));
        out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

void jsonString(Printer& out, const std::string& text) {
    out.push_back('"');
    for (size_t i = 0; i < text.size();) {
        const unsigned cp = nextCodePoint(text, i);
        switch (cp) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (cp < 0x20 || cp == 0x7F) {
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\u%04x", cp);
                    out += escape;
                } else {
                    appendUtf8(out, cp);
                }
        }
    }
    out.push_back('"');
}

void printJson(Printer& out, const QUILB_rdoc_node& node) {
    switch (node.kind) {
        case QUILB_rdoc_node::OBJECT:
        case QUILB_rdoc_node::LIST: {
            const bool list = node.kind == QUILB_rdoc_node::LIST;
            out.push_back(list ? '[' : '{');
            bool first = true;
            for (const QUILB_rdoc_node* child : node.children) {
                if (!first) out.push_back(',');
                first = false;
                if (!list) {
                    jsonString(out, child->name);
                    out.push_back(':');
                }
                printJson(out, *child);
            }
            out.push_back(list ? ']' : '}');
            break;
        }
        case QUILB_rdoc_node::INTEGER:
            out += std::to_string(node.integer);
            break;
        case QUILB_rdoc_node::BOOLEAN:
            out += node.boolean ? "true" : "false";
            break;
        case QUILB_rdoc_node::TEXT:
            jsonString(out, node.text);
            break;
        case QUILB_rdoc_node::NULLTEXT:
            out += "null";
            break;
    }
}

bool xmlAllowed(unsigned cp) {
    return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
           (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

void xmlText(Printer& out, const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        unsigned cp = nextCodePoint(text, i);
        if (!xmlAllowed(cp)) cp = 0xFFFD;
        switch (cp) {
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '&':
                out += "&amp;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\r':
                out += "&#13;";
                break;
            default:
                appendUtf8(out, cp);
        }
    }
}

bool xmlName(const std::string& name) {
    if (name.empty() || name.size() > 256) return false;
    if (!(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_')) return false;
    if (name.size() >= 3 && (name[0] | 0x20) == 'x' && (name[1] | 0x20) == 'm' && (name[2] | 0x20) == 'l')
        return false;
    for (const char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.')) return false;
    return true;
}

const char* kindName(QUILB_rdoc_node::Kind kind) {
    switch (kind) {
        case QUILB_rdoc_node::OBJECT:
            return "object";
        case QUILB_rdoc_node::LIST:
            return "list";
        case QUILB_rdoc_node::INTEGER:
            return "integer";
        case QUILB_rdoc_node::BOOLEAN:
            return "boolean";
        case QUILB_rdoc_node::TEXT:
            return "text";
        case QUILB_rdoc_node::NULLTEXT:
            return "null";
    }
    return "null";
}

void printXmlElement(Printer& out, const QUILB_rdoc_node& node);

void printXml(Printer& out, const QUILB_rdoc_node& node, const std::string& tag,
              const std::string* attribute) {
    out += "<" + tag;
    if (attribute) {
        out += " name=\"";
        xmlText(out, *attribute);
        out += "\"";
    }
    out += " type=\"";
    out += kindName(node.kind);
    out += "\"";
    if (node.kind == QUILB_rdoc_node::NULLTEXT) {
        out += "/>";
        return;
    }
    out += ">";
    switch (node.kind) {
        case QUILB_rdoc_node::OBJECT:
        case QUILB_rdoc_node::LIST:
            for (const QUILB_rdoc_node* child : node.children) printXmlElement(out, *child);
            break;
        case QUILB_rdoc_node::INTEGER:
            out += std::to_string(node.integer);
            break;
        case QUILB_rdoc_node::BOOLEAN:
            out += node.boolean ? "true" : "false";
            break;
        case QUILB_rdoc_node::TEXT:
            xmlText(out, node.text);
            break;
        case QUILB_rdoc_node::NULLTEXT:
            break;
    }
    out += "</" + tag + ">";
}

// The element of a node as its parent holds it.
void printXmlElement(Printer& out, const QUILB_rdoc_node& node) {
    if (&node == node.document) {
        out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
        printXml(out, node, "rdoc", nullptr);
    } else if (!node.named) {
        printXml(out, node, "item", nullptr);
    } else if (xmlName(node.name)) {
        printXml(out, node, node.name, nullptr);
    } else {
        printXml(out, node, "member", &node.name);
    }
}

// Prints a node in the format as it stands in its document; false for an
// unknown format.
bool print(Printer& out, const QUILB_rdoc_node& node, int format) {
    if (format == QUILB_RDOC_JSON)
        printJson(out, node);
    else if (format == QUILB_RDOC_XML)
        printXmlElement(out, node);
    else
        return false;
    return true;
}

}  // namespace

extern "C" {

QUILB_rdoc* QUILB_rdoc_create_root(void) {
    QUILB_rdoc_node* root = new (std::nothrow) QUILB_rdoc_node;
    if (!root) return nullptr;
    root->document = root;
    root->placed = true;
    return root;
}

QUILB_rdoc_node* QUILB_rdoc_create_object(QUILB_rdoc* document) {
    return newNode(document, QUILB_rdoc_node::OBJECT);
}

QUILB_rdoc_node* QUILB_rdoc_create_list(QUILB_rdoc* document) {
    return newNode(document, QUILB_rdoc_node::LIST);
}

int QUILB_rdoc_add_object(QUILB_rdoc_node* parent, const char* name, QUILB_rdoc_node* child) {
    return place(parent, name, child);
}

int QUILB_rdoc_add_integer(QUILB_rdoc_node* parent, const char* name, long long value) {
    return addLeaf(parent, name, QUILB_rdoc_node::INTEGER, value, false, nullptr);
}

int QUILB_rdoc_add_boolean(QUILB_rdoc_node* parent, const char* name, const char* value) {
    return addLeaf(parent, name, QUILB_rdoc_node::BOOLEAN, 0, value && std::strcmp(value, "true") == 0,
                   nullptr);
}

int QUILB_rdoc_add_UTF8(QUILB_rdoc_node* parent, const char* name, const char* text) {
    return addLeaf(parent, name, text ? QUILB_rdoc_node::TEXT : QUILB_rdoc_node::NULLTEXT, 0, false, text);
}

int QUILB_rdoc_print_opt(QUILB_rdoc* document, int format, char** text, size_t* length, int) {
    if (!document || !text || document->document != document) return -1;
    // Counted first, so that the text is made once at its size.
    Printer counter;
    if (!print(counter, *document, format)) return -1;
    char* buffer = static_cast<char*>(std::malloc(counter.size() + 1));
    if (!buffer) return -1;
    Printer writer(buffer);
    print(writer, *document, format);
    buffer[writer.size()] = '\0';
    *text = buffer;
    if (length) *length = writer.size();
    return 0;
}

void QUILB_rdoc_destroy(QUILB_rdoc* document) {
    if (document && document->document == document) delete document;
}
}
