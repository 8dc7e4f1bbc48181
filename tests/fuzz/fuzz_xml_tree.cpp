// Parses arbitrary bytes into the XML node tree, in the plain and the
// namespace-aware mode, and walks whatever tree comes out.
#include "BasicNode.h"
#include "ExpatParser.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using quorvex::xml::INode;

// Walks the tree with a stack of its own, checking parent links, child
// bounds and the depth limit; the walk itself never recurses.
void walk(const INode* root) {
    std::vector<std::pair<const INode*, int>> pending{{root, 0}};
    while (!pending.empty()) {
        const INode* node = pending.back().first;
        const int depth = pending.back().second;
        pending.pop_back();
        if (depth > quorvex::xml::kMaxElementDepth + 1) abort();
        (void)(node->getName().size() + node->getText().size() + node->getAttributes().size());
        for (uint32_t i = 0; i < node->getChildCount(); ++i) {
            const INode* child = node->getChild(i);
            if (child->getParent() != node) abort();
            pending.emplace_back(child, depth + 1);
        }
        if (node->getChild(node->getChildCount()) != nullptr) abort();
    }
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
        if (document->getParent() != nullptr) abort();
        walk(document.get());
        const INode* root = document->getChild(0);
        const quorvex::xml::BasicNode view(*root);
        if (view.getChildCount() != root->getChildCount()) abort();
        for (uint32_t i = 0; i < view.getChildCount(); ++i) {
            if (view.getChild(i) != root->getChild(i)) abort();
        }
    }
    return 0;
}
