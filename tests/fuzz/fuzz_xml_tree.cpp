// Parses arbitrary bytes into the XML node tree, in the plain and the
// namespace-aware mode, and walks whatever tree comes out.
#include "BasicNode.h"
#include "ExpatParser.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

using quorvex::xml::INode;

size_t walk(const INode* node, const INode* parent, int depth) {
    if (node->getParent() != parent || depth > quorvex::xml::kMaxElementDepth + 1) abort();
    size_t count = node->getName().size() + node->getText().size() + node->getAttributes().size();
    for (uint32_t i = 0; i < node->getChildCount(); ++i) count += walk(node->getChild(i), node, depth + 1);
    if (node->getChild(node->getChildCount()) != nullptr) abort();
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    static quorvex::xml::ExpatParser plain;
    static quorvex::xml::ExpatParser namespaced("urn:d");
    static const bool registered = (namespaced.registerNamespace("urn:p", "p"), true);
    (void)registered;
    for (quorvex::xml::ExpatParser* parser : {&plain, &namespaced}) {
        const std::unique_ptr<INode> document = parser->parse(text);
        if (!document) continue;
        if (document->getChildCount() != 1) abort();
        walk(document.get(), nullptr, 0);
        const INode* root = document->getChild(0);
        const quorvex::xml::BasicNode view(*root);
        if (view.getChildCount() != root->getChildCount()) abort();
        for (uint32_t i = 0; i < view.getChildCount(); ++i) {
            if (view.getChild(i) != root->getChild(i)) abort();
        }
    }
    return 0;
}
