#ifndef VELBROOK_VBXML_H
#define VELBROOK_VBXML_H

#include <libxml++/libxml++.h>

#include <cstdint>
#include <memory>
#include <string>

namespace W {

// Walking a parsed answer. Every step from a node to its first child or to
// its next sibling is charged to the reading budget of the answer being read
// (VBXml::Answer), so that reading any answer ends within a bound even where
// the answer's layout makes a reader look at the same children again and
// again; a reader that runs out of budget gets std::length_error.
class VBXml {
public:
    // The parsed text of one answer and its reading budget, which covers the
    // readers run on the calling thread while this object lives.
    class Answer {
    public:
        // Parses the text; throws (xmlpp::exception, derived from
        // std::exception) when it is not well-formed XML. steps: the
        // reading budget, when no answer's budget is running on this thread.
        explicit Answer(const std::string& text, uint64_t steps = kReadingBudget);
        ~Answer();
        Answer(const Answer&) = delete;
        Answer& operator=(const Answer&) = delete;
        // The root element; null without a document or root.
        const xmlpp::Node* root() const;

    private:
        xmlpp::DomParser m_parser;
        bool m_ownsBudget;
    };

    // Steps a reader may take in one answer (about ten per node of the
    // largest answer the framework keeps).
    static const uint64_t kReadingBudget = 64u << 20;

    static const xmlpp::Node* firstChild(const xmlpp::Node* node);
    static const xmlpp::Node* next(const xmlpp::Node* node);
    // An element (any element when name is null) of that name.
    static bool isElement(const xmlpp::Node* node, const char* name = nullptr);
    // The text of the element's first text child; "" when none.
    static std::string text(const xmlpp::Node* element);
    // The value of the element's attribute of that name without a
    // namespace; false when there is none.
    static bool attribute(const xmlpp::Node* element, const char* name, std::string& value);
    // The first child element of that name; null when none.
    static const xmlpp::Node* childElement(const xmlpp::Node* node, const char* name);
    static std::string name(const xmlpp::Node* node);
};

}  // namespace W

#endif
