#include "ConfigData.h"

#include <expat.h>

#include <cctype>
#include <cstring>
#include <vector>

#include "Configuration.h"
#include "ExpatSupport.h"
#include "Log.h"

namespace quorvex {
namespace base {
namespace {

const char* const wrapperRoot = "config_root";
const char* const wrapperData = "config_data";
const char* const includeElement = "include";

bool isWrapper(const char* name) {
    return std::strcmp(name, wrapperRoot) == 0 || std::strcmp(name, wrapperData) == 0;
}

std::string currentKey(const char* name) {
    static const struct {
        const char* legacy;
        const char* key;
    } renames[] = {
        {"persistent_storage_path", "cache_path"},
        {"browser_cert", "ui_cert"},
        {"server_ca_file", "zelp_cert"},
        {"server_url", "zelp_url"},
    };
    for (const auto& rename : renames)
        if (std::strcmp(name, rename.legacy) == 0) return rename.key;
    return name;
}

// The state of one document's parse; an include gets a state of its own
// that shares the chain of files being read.
struct ParseState {
    XML_Parser parser;
    // Every element counts, wrappers and skipped ones too: the tree and the
    // parse stop at the depth the other XML readers allow.
    xml::DepthGuard depth;
    std::vector<Variant*> stack;
    // Elements opened while the current value already holds text: they make
    // no entry and their end tags pop nothing.
    int skippedDepth = 0;
    // Identities of the files whose parse is under way, outermost first, so
    // that a file including itself, directly or through others, is noticed.
    std::vector<std::string>* includeChain;
};

bool parseDocument(Variant& root, const DataBuffer& xml, const std::string& name,
                   std::vector<std::string>& includeChain);

void startElement(void* userData, const char* name, const char** /*attributes*/) {
    ParseState& state = *static_cast<ParseState*>(userData);
    if (!state.depth.enter(state.parser) || isWrapper(name)) return;
    Variant& current = *state.stack.back();
    if (state.skippedDepth > 0 || !(current.isNull() || current.type() == Variant::Type::StringMap)) {
        ++state.skippedDepth;
        return;
    }
    Variant& entry = current[currentKey(name)];
    entry.clear();
    state.stack.push_back(&entry);
}

void characterData(void* userData, const char* text, int length) {
    ParseState& state = *static_cast<ParseState*>(userData);
    if (state.depth.stopped()) return;
    Variant& current = *state.stack.back();
    if (current.isNull()) {
        for (int i = 0; i < length; ++i) {
            if (!std::isspace(static_cast<unsigned char>(text[i]))) {
                current = Variant(std::string(text, static_cast<size_t>(length)));
                return;
            }
        }
    } else if (current.type() == Variant::Type::String) {
        current.string().append(text, static_cast<size_t>(length));
    }
}

void mergeInclude(ParseState& state, const Variant& nameValue) {
    Variant& current = *state.stack.back();
    const std::string fileName = Configuration::expandVariable(
        nameValue.type() == Variant::Type::String ? nameValue.string()
                                                  : nameValue.convert(Variant::Type::String).string());
    const std::string identity = Configuration::fileIdentity(fileName);
    for (const std::string& open : *state.includeChain) {
        if (!identity.empty() && open == identity) {
            Log::error(TRACE_CONFIGDATA, "Skipping include of %s: it includes itself", fileName.c_str());
            return;
        }
    }
    const DataBuffer xml = Configuration::readFile(fileName);
    if (xml.empty()) return;
    Variant included;
    state.includeChain->push_back(identity);
    const bool parsed = parseDocument(included, xml, fileName, *state.includeChain);
    state.includeChain->pop_back();
    if (!parsed) return;
    const Variant& document = included;
    for (const auto& entry : document.map()) current[entry.first] = entry.second;
}

void endElement(void* userData, const char* name) {
    ParseState& state = *static_cast<ParseState*>(userData);
    if (!state.depth.leave() || isWrapper(name)) return;
    if (state.skippedDepth > 0) {
        --state.skippedDepth;
        return;
    }
    if (std::strcmp(name, includeElement) != 0) {
        state.stack.pop_back();
        return;
    }
    // The include's own entry holds the file name until the merge is done.
    const Variant nameValue = *state.stack.back();
    state.stack.pop_back();
    mergeInclude(state, nameValue);
    state.stack.back()->remove(includeElement);
}

bool parseDocument(Variant& root, const DataBuffer& xml, const std::string& name,
                   std::vector<std::string>& includeChain) {
    if (xml.empty()) return false;
    XML_Parser parser = XML_ParserCreate(nullptr);
    ParseState state;
    state.parser = parser;
    state.stack.push_back(&root);
    state.includeChain = &includeChain;
    XML_SetUserData(parser, &state);
    XML_SetCharacterDataHandler(parser, characterData);
    XML_SetElementHandler(parser, startElement, endElement);
    const XML_Status status =
        XML_Parse(parser, reinterpret_cast<const char*>(xml.data()), xml.size(), XML_TRUE);
    if (status != XML_STATUS_OK) {
        const XML_LChar* reason = XML_ErrorString(XML_GetErrorCode(parser));
        Log::error(TRACE_CONFIGDATA, "Error (%s) parsing %s", reason ? reason : "",
                   name.empty() ? "*data*" : name.c_str());
    }
    XML_ParserFree(parser);
    return status == XML_STATUS_OK;
}

}  // namespace

ConfigData::~ConfigData() {
    m_variant.clear();
}

bool ConfigData::load(const std::string& fileName) {
    std::vector<std::string> includeChain{Configuration::fileIdentity(fileName)};
    return parseDocument(m_variant, Configuration::readFile(fileName), fileName, includeChain);
}

bool ConfigData::parse(const DataBuffer& xml, const std::string& name) {
    std::vector<std::string> includeChain;
    return parseDocument(m_variant, xml, name, includeChain);
}

}  // namespace base
}  // namespace quorvex
