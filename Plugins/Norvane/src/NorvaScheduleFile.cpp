#include "NorvaScheduleFile.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iterator>
#include <list>
#include <memory>
#include <stdexcept>
#include <vector>

#include "NVLog.h"
#include "NorvaAnswer.h"

namespace W {

using A = NorvaAnswer;

int NorvaScheduleFile::load(const std::string& path, long maxBytes, std::string& text) {
    const std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) {
        NV_LOG_ERROR(-403);
        return -403;
    }
    long length = -1;
    if (std::fseek(file.get(), 0, SEEK_END) == 0) length = std::ftell(file.get());
    if (length < 0 || length > maxBytes || std::fseek(file.get(), 0, SEEK_SET) != 0) {
        NV_LOG_ERROR(-403);
        return -403;
    }
    text.assign(static_cast<size_t>(length), '\0');
    if (length > 0 && std::fread(&text[0], 1, text.size(), file.get()) != text.size()) {
        text.clear();
        NV_LOG_ERROR(-403);
        return -403;
    }
    return 0;
}

namespace {

// A reader of one JSON value standing at depth (the document's root is at
// 1), with the whole document's settings: the nesting bound counts from the
// document's root. A cut-out value must end where it ends (nothing after it
// but blanks and comments); the document itself, like jsoncpp's, may be
// followed by anything.
bool parseAt(const char* begin, const char* end, int depth, bool whole, Json::Value& value) {
    // The scan's values stand at depths 1 to 7.
    static thread_local std::unique_ptr<Json::CharReader> made[2][8];
    std::unique_ptr<Json::CharReader>& reader = made[whole ? 1 : 0][depth];
    if (!reader) {
        Json::CharReaderBuilder builder;
        builder["allowComments"] = true;
        builder["collectComments"] = false;
        builder["stackLimit"] = A::kMaxDepth + 1 - depth;
        builder["failIfExtra"] = !whole;
        reader.reset(builder.newCharReader());
    }
    std::string errors;
    try {
        return reader->parse(begin, end, &value, &errors);
    } catch (const std::exception&) {
        return false;
    }
}

// The schedule file read in one pass without its whole tree. The text is
// read with the rules of jsoncpp's reader (its tokens, comments and their
// quirks, the nesting bound); the path to the programmes (root object,
// "rsp" object, "channel" array, channel objects, "content" arrays) is
// walked here, and every other value on it, and every programme, is cut
// out and read alone by jsoncpp at its depth. What is left, the skeleton, is
// the text with " N " in place of the N-th value cut out; jsoncpp's reading
// of it gives the document's shape (the last of duplicate members and all)
// at the size of its structure. A programme is read into its item as it is
// cut out; another value is kept as a stand-in that answers the reading's
// questions (its text, emptiness, kind) as the value would.
class ScheduleScan {
public:
    ScheduleScan(const std::string& text, const WDateTime& base)
        : m_begin(text.data()), m_end(text.data() + text.size()), m_copied(m_begin), m_base(base) {}

    // false when the text is not JSON.
    bool run() {
        static const char kBom[] = "\xEF\xBB\xBF";
        const char* at = m_end - m_begin >= 3 && std::equal(kBom, kBom + 3, m_begin) ? m_begin + 3 : m_begin;
        const char* start = nullptr;
        const char* probe = at;
        if (firstToken(probe, start) == OBJECT_BEGIN) {
            if (!container(probe, 1, ROOT, OBJECT_BEGIN)) return false;
            skeleton.append(m_copied, probe);
            return true;
        }
        // Not the shape of a schedule: read as jsoncpp reads the document.
        Json::Value value;
        if (!parseAt(m_begin, m_end, 1, true, value)) return false;
        keep(standIn(value), m_programmes.end());
        skeleton = " 0 ";
        return true;
    }

    // The programmes as they were cut out.
    std::list<WNVContent>& read() { return m_programmes; }

    std::string skeleton;
    std::vector<Json::Value> standIns;
    // The scan stopped at the element cap: more programmes than an answer
    // may hold.
    bool tooMany = false;
    // By cut-out number: the programme's item, or the end when it was none
    // or could not be read.
    std::vector<std::list<WNVContent>::iterator> programmes;

private:
    enum Level { NONE, ROOT, RSP, CHANNELS, CHANNEL, CONTENTS };
    enum Token {
        OBJECT_BEGIN,
        OBJECT_END,
        ARRAY_BEGIN,
        ARRAY_END,
        SCALAR,
        COMMA,
        COLON,
        COMMENT,
        END,
        ERROR
    };

    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    // The next character as jsoncpp takes it: 0 at the end.
    char next(const char*& at) const { return at == m_end ? '\0' : *at++; }

    bool match(const char*& at, const char* pattern, size_t length) const {
        if (static_cast<size_t>(m_end - at) < length || !std::equal(pattern, pattern + length, at))
            return false;
        at += length;
        return true;
    }

    // One token after blanks (start: where it begins), at moved past what
    // jsoncpp's reader takes of it, an error included.
    Token token(const char*& at, const char*& start) const {
        while (at != m_end && (*at == ' ' || *at == '\t' || *at == '\r' || *at == '\n')) ++at;
        start = at;
        const char c = next(at);
        switch (c) {
            case '{':
                return OBJECT_BEGIN;
            case '}':
                return OBJECT_END;
            case '[':
                return ARRAY_BEGIN;
            case ']':
                return ARRAY_END;
            case ',':
                return COMMA;
            case ':':
                return COLON;
            case '\0':
                return END;
            case '"':
                while (at != m_end) {
                    const char inner = next(at);
                    if (inner == '\\')
                        next(at);
                    else if (inner == '"')
                        return SCALAR;
                }
                return ERROR;
            case '/': {
                const char kind = next(at);
                if (kind == '*') {
                    while (at + 1 < m_end) {
                        const char inner = next(at);
                        if (inner == '*' && *at == '/') break;
                    }
                    return next(at) == '/' ? COMMENT : ERROR;
                }
                if (kind != '/') return ERROR;
                while (at != m_end) {
                    const char inner = next(at);
                    if (inner == '\n') break;
                    if (inner == '\r') {
                        if (at != m_end && *at == '\n') ++at;
                        break;
                    }
                }
                return COMMENT;
            }
            case 't':
                return match(at, "rue", 3) ? SCALAR : ERROR;
            case 'f':
                return match(at, "alse", 4) ? SCALAR : ERROR;
            case 'n':
                return match(at, "ull", 3) ? SCALAR : ERROR;
            case '-':
            case '+':
                if (at != m_end && *at == 'I') {
                    ++at;
                    return ERROR;
                }
                return number(at);
            default:
                return isDigit(c) ? number(at) : ERROR;
        }
    }

    // The rest of a number after its first character: digits, a fraction,
    // an exponent, each taken only as far as it goes.
    Token number(const char*& at) const {
        const char* p = at;
        char c = '0';
        const auto step = [&] {
            at = p;
            c = p < m_end ? *p++ : '\0';
        };
        while (isDigit(c)) step();
        if (c == '.') {
            step();
            while (isDigit(c)) step();
        }
        if (c == 'e' || c == 'E') {
            step();
            if (c == '+' || c == '-') step();
            while (isDigit(c)) step();
        }
        return SCALAR;
    }

    Token firstToken(const char*& at, const char*& start) const {
        Token t;
        do t = token(at, start);
        while (t == COMMENT);
        return t;
    }

    // What the reading may ask of a value other than a programme: a scalar
    // as it is, a container as one of its kind, empty or with one member.
    static Json::Value standIn(const Json::Value& value) {
        if (!value.isArray() && !value.isObject()) return value;
        Json::Value made(value.type());
        if (!value.empty()) {
            if (value.isArray())
                made.append(Json::Value());
            else
                made[""] = Json::Value();
        }
        return made;
    }

    void keep(const Json::Value& standIn, std::list<WNVContent>::iterator programme) {
        standIns.push_back(standIn);
        programmes.push_back(programme);
    }

    // A value that stays whole (inside a cut-out one): its extent only.
    bool skip(const char*& at, int depth) {
        if (depth > A::kMaxDepth) return false;
        const char* start = nullptr;
        const Token t = firstToken(at, start);
        if (t == OBJECT_BEGIN || t == ARRAY_BEGIN) return container(at, depth, NONE, t);
        return t == SCALAR;
    }

    // The value of a member or element of the path's level parent.
    bool member(const char*& at, int depth, Level parent, const std::string& key) {
        if (depth > A::kMaxDepth) return false;
        Level level = NONE;
        switch (parent) {
            case ROOT:
                if (key == "rsp") level = RSP;
                break;
            case RSP:
                if (key == "channel") level = CHANNELS;
                break;
            case CHANNELS:
                level = CHANNEL;
                break;
            case CHANNEL:
                if (key == "content") level = CONTENTS;
                break;
            default:
                break;
        }
        const char* start = nullptr;
        const char* probe = at;
        const Token t = firstToken(probe, start);
        const bool array = level == CHANNELS || level == CONTENTS;
        if (level != NONE && t == (array ? ARRAY_BEGIN : OBJECT_BEGIN)) {
            at = probe;
            return container(at, depth, level, t);
        }
        if (!skip(at, depth)) return false;
        Json::Value value;
        if (!parseAt(start, at, depth, false, value)) return false;
        skeleton.append(m_copied, start);
        skeleton += " " + std::to_string(standIns.size()) + " ";
        m_copied = at;
        if (parent != CONTENTS) {
            keep(standIn(value), m_programmes.end());
            return true;
        }
        if (m_programmes.size() >= A::kMaxElements) {
            tooMany = true;
            return false;
        }
        m_programmes.emplace_back();
        try {
            NorvaScheduleFile::readProgramme(value, m_base, m_programmes.back());
            keep(Json::Value(), std::prev(m_programmes.end()));
        } catch (const std::exception&) {
            m_programmes.pop_back();
            keep(Json::Value(), m_programmes.end());
        }
        return true;
    }

    // The object or array whose first token was just read, as jsoncpp's
    // reader takes it: after a comment that follows a member's value, any
    // one token stands for the comma.
    bool container(const char*& at, int depth, Level level, Token open) {
        const char* start = nullptr;
        if (open == ARRAY_BEGIN) {
            for (;;) {
                while (at != m_end && (*at == ' ' || *at == '\t' || *at == '\r' || *at == '\n')) ++at;
                // An empty array, or a comma before its end.
                if (at != m_end && *at == ']') {
                    ++at;
                    return true;
                }
                if (!(level == NONE ? skip(at, depth + 1) : member(at, depth + 1, level, std::string())))
                    return false;
                const Token t = firstToken(at, start);
                if (t == ARRAY_END) return true;
                if (t != COMMA) return false;
            }
        }
        for (;;) {
            const Token name = firstToken(at, start);
            if (name == OBJECT_END) return true;
            if (name != SCALAR || *start != '"') return false;
            std::string key;
            if (level != NONE) {
                if (std::find(start, at, '\\') == at) {
                    key.assign(start + 1, at - 1);
                } else {
                    Json::Value decoded;
                    if (!parseAt(start, at, depth + 1, false, decoded)) return false;
                    key = decoded.asString();
                }
            }
            if (token(at, start) != COLON) return false;
            if (!(level == NONE ? skip(at, depth + 1) : member(at, depth + 1, level, key))) return false;
            Token comma = token(at, start);
            if (comma == COMMENT) {
                while (comma == COMMENT) comma = token(at, start);
                if (comma == OBJECT_END) return true;
                continue;
            }
            if (comma == OBJECT_END) return true;
            if (comma != COMMA) return false;
        }
    }

    const char* const m_begin;
    const char* const m_end;
    // The end of the text the skeleton holds so far.
    const char* m_copied;
    const WDateTime& m_base;
    std::list<WNVContent> m_programmes;
};

}  // namespace

void NorvaScheduleFile::readProgramme(const Json::Value& element, const WDateTime& base, WNVContent& item) {
    item.setID(A::text(element, "id"));
    item.setLang(A::text(element, "lang"));
    item.setTitle(A::text(element, "title"));
    item.setCerti_flag(A::text(element, "cert_flag"));
    item.setStartTime(A::serviceTime(element, "starttime", base));
    item.setDuration(A::integer(element, "duration"));
    item.setGenrelist(A::genres(element["genres"]));
    if (A::imagePresent(element["poster"], A::HAS_MEMBERS))
        item.setPoster(A::poster(element["poster"], A::ALWAYS, A::URL | A::TYPE | A::INDEX));
    item.setShortDesc(A::text(element, "short_desc"));
}

int NorvaScheduleFile::parse(const std::string& text, const WDateTime& base, WContainer<WNVContent>& items) {
    ScheduleScan scan(text, base);
    Json::Value shape;
    if (!scan.run() ||
        !parseAt(scan.skeleton.data(), scan.skeleton.data() + scan.skeleton.size(), 1, true, shape)) {
        const int status = scan.tooMany ? -403 : -56;
        NV_LOG_ERROR(status);
        return status;
    }
    std::string().swap(scan.skeleton);
    // A number of the skeleton is a value cut out: its stand-in.
    const auto at = [&](const Json::Value& value) -> const Json::Value& {
        return value.isIntegral() ? scan.standIns[value.asLargestUInt()] : value;
    };
    const auto textOf = [&](const Json::Value& object, const char* key) {
        return at(object[key]).asString();
    };
    try {
        const Json::Value& root = at(static_cast<const Json::Value&>(at(shape))["rsp"]);
        NV_TRACE(0, "\tstat : %s\n", textOf(root, "stat").c_str());
        if (!at(root["err"]).empty()) {
            NV_LOG_ERROR(-57);
            return -57;
        }
        const Json::Value& channels = at(root["channel"]);
        if (!A::hasElements(channels)) {
            NV_LOG_ERROR(-57);
            return -57;
        }
        std::list<WNVContent> list;
        for (Json::ArrayIndex i = 0; i < channels.size(); ++i) {
            const Json::Value& entry = at(channels[i]);
            WNVChannel channel;
            channel.setSource(textOf(entry, "source"));
            channel.setName(textOf(entry, "name"));
            channel.setNumber(textOf(entry, "number"));
            const Json::Value& contents = at(entry["content"]);
            for (Json::ArrayIndex j = 0; j < contents.size(); ++j) {
                const auto programme = scan.programmes[contents[j].asLargestUInt()];
                if (programme == scan.read().end()) throw std::runtime_error("a programme of the wrong kind");
                list.splice(list.end(), scan.read(), programme);
                list.back().setChannel(channel);
            }
        }
        A::deliver(items, list);
        return 0;
    } catch (const std::exception& error) {
        NV_TRACE(0, "Exception Caught: %s", error.what());
        items.clear();
        NV_LOG_ERROR(-16);
        return -16;
    }
}

}  // namespace W
