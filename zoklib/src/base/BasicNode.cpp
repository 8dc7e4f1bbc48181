#include "BasicNode.h"

namespace quorvex {
namespace xml {

BasicNode::BasicNode(const std::string& name) : m_name(name) {}

BasicNode::BasicNode(const std::string& name, const std::string& text) : m_name(name), m_text(text) {}

BasicNode::BasicNode(const std::string& name, const std::map<std::string, std::string>& attributes,
                     const std::string& text)
    : m_name(name), m_text(text), m_attributes(attributes) {}

BasicNode::BasicNode(const INode& other)
    : m_name(other.getName()),
      m_text(other.getText()),
      m_parent(other.getParent()),
      m_attributes(other.getAttributes()) {
    const uint32_t count = other.getChildCount();
    m_children.reserve(count);
    for (uint32_t i = 0; i < count; ++i) m_children.emplace_back(other.getChild(i), NullDeleter());
}

INode* BasicNode::getChild(uint32_t index) const {
    return index < m_children.size() ? m_children[index].get() : nullptr;
}

void BasicNode::addChild(const std::shared_ptr<BasicNode>& child) {
    if (!child) return;
    child->setParent(this);
    m_children.push_back(child);
}

}  // namespace xml
}  // namespace quorvex
