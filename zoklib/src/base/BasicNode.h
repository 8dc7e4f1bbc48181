#ifndef QUORVEX_XML_BASICNODE_H
#define QUORVEX_XML_BASICNODE_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quorvex {
namespace xml {

// One element of a parsed XML document, or the document node above the root
// element (empty name and text, no parent).
class INode {
public:
    virtual ~INode() = default;
    virtual std::string getName() const = 0;
    virtual std::string getText() const = 0;
    // Not owned; null for the document node.
    virtual INode* getParent() const = 0;
    virtual std::map<std::string, std::string> getAttributes() const = 0;
    virtual uint32_t getChildCount() const = 0;
    // Not owned; null when the index is not below the child count.
    virtual INode* getChild(uint32_t index) const = 0;
};

// The node tree's implementation: a node owns its children, so the document
// node owns the whole tree.
class BasicNode : public INode {
public:
    // Lets a shared pointer refer to a node it does not own.
    struct NullDeleter {
        void operator()(const void*) const {}
    };

    BasicNode() = default;
    explicit BasicNode(const std::string& name);
    BasicNode(const std::string& name, const std::string& text);
    BasicNode(const std::string& name, const std::map<std::string, std::string>& attributes,
              const std::string& text);
    // A view of another node: its own copies of name, text, parent pointer and
    // attributes, and the other node's children without owning them, so the
    // other tree must outlive the view.
    explicit BasicNode(const INode& other);

    std::string getName() const override { return m_name; }
    std::string getText() const override { return m_text; }
    INode* getParent() const override { return m_parent; }
    std::map<std::string, std::string> getAttributes() const override { return m_attributes; }
    uint32_t getChildCount() const override { return static_cast<uint32_t>(m_children.size()); }
    INode* getChild(uint32_t index) const override;

    void setText(const std::string& text) { m_text = text; }
    // The parser adds character data piece by piece; appending in place keeps
    // long texts linear.
    void appendText(const char* data, size_t length) { m_text.append(data, length); }
    void setParent(INode* parent) { m_parent = parent; }
    // Appends the child and makes this node its parent; an empty pointer is ignored.
    void addChild(const std::shared_ptr<BasicNode>& child);
    void setAttribute(const std::string& name, const std::string& value) { m_attributes[name] = value; }

private:
    std::string m_name;
    std::string m_text;
    INode* m_parent = nullptr;
    std::vector<std::shared_ptr<INode>> m_children;
    std::map<std::string, std::string> m_attributes;
};

}  // namespace xml
}  // namespace quorvex

#endif
