#include "VBXml.h"

#include <libxml/parser.h>

#include <cstring>
#include <stdexcept>

namespace W {

namespace {

struct Budget {
    bool active = false;
    uint64_t left = 0;
};

thread_local Budget budget;

void charge() {
    if (!budget.active) return;
    if (budget.left == 0) throw std::length_error("the answer takes too many steps to read");
    --budget.left;
}

}  // namespace

VBXml::Answer::Answer(const std::string& text, uint64_t steps) : m_ownsBudget(!budget.active) {
    if (m_ownsBudget) budget = Budget{true, steps};
    try {
        // Nothing is fetched over the network while parsing.
        m_parser.set_parser_options(XML_PARSE_NONET);
        m_parser.parse_memory_raw(reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<xmlpp::Parser::size_type>(text.size()));
    } catch (...) {
        if (m_ownsBudget) budget = Budget();
        throw;
    }
}

VBXml::Answer::~Answer() {
    if (m_ownsBudget) budget = Budget();
}

const xmlpp::Node* VBXml::Answer::root() const {
    const xmlpp::Document* document = m_parser.get_document();
    return document ? document->get_root_node() : nullptr;
}

const xmlpp::Node* VBXml::firstChild(const xmlpp::Node* node) {
    if (!node) return nullptr;
    charge();
    return node->get_first_child();
}

const xmlpp::Node* VBXml::next(const xmlpp::Node* node) {
    charge();
    return node->get_next_sibling();
}

bool VBXml::isElement(const xmlpp::Node* node, const char* name) {
    if (!node) return false;
    const xmlNode* raw = node->cobj();
    return raw->type == XML_ELEMENT_NODE &&
           (!name || std::strcmp(reinterpret_cast<const char*>(raw->name), name) == 0);
}

std::string VBXml::text(const xmlpp::Node* element) {
    for (const xmlNode* child = element ? element->cobj()->children : nullptr; child; child = child->next) {
        charge();
        if (child->type == XML_TEXT_NODE)
            return child->content ? reinterpret_cast<const char*>(child->content) : std::string();
    }
    return std::string();
}

bool VBXml::attribute(const xmlpp::Node* element, const char* name, std::string& value) {
    if (!isElement(element)) return false;
    xmlAttr* attr =
        xmlHasNsProp(const_cast<xmlNode*>(element->cobj()), reinterpret_cast<const xmlChar*>(name), nullptr);
    if (!attr || attr->type != XML_ATTRIBUTE_NODE) return false;
    xmlChar* content = xmlNodeGetContent(reinterpret_cast<xmlNode*>(attr));
    value = content ? reinterpret_cast<const char*>(content) : "";
    xmlFree(content);
    return true;
}

const xmlpp::Node* VBXml::childElement(const xmlpp::Node* node, const char* name) {
    for (const xmlpp::Node* child = firstChild(node); child; child = next(child))
        if (isElement(child, name)) return child;
    return nullptr;
}

std::string VBXml::name(const xmlpp::Node* node) {
    return node && node->cobj()->name ? reinterpret_cast<const char*>(node->cobj()->name) : "";
}

}  // namespace W
