#ifndef QUORVEX_ARCHIVING_XML_XMLINPUTARCHIVE_H
#define QUORVEX_ARCHIVING_XML_XMLINPUTARCHIVE_H

#include "Archive.h"
#include "BasicNode.h"

#include <string>
#include <vector>

namespace quorvex {
namespace archiving {
namespace xml {

// Reads records out of a parsed XML tree. It stands at one element: a value
// read takes the element's text, and readRecord finds unread children by
// their literal qualified names, moving down into the child while the record
// reads itself and back up afterwards. Only one number or bool can be read
// per element, and text that is not wholly a number of the requested type
// (surrounding white space aside) fails the read.
class XmlInputArchive : public InputArchive {
public:
    // node may be null; the tree must outlive the archive.
    XmlInputArchive(quorvex::xml::INode* node, const std::string& namespacePrefix);

    uint32_t getItemCount() const override { return static_cast<uint32_t>(m_remaining.size()); }
    bool read(bool& value) override;
    bool read(float& value) override;
    bool read(int8_t& value) override;
    bool read(int16_t& value) override;
    bool read(int32_t& value) override;
    bool read(int64_t& value) override;
    bool read(uint8_t& value) override;
    bool read(uint16_t& value) override;
    bool read(uint32_t& value) override;
    bool read(uint64_t& value) override;
    bool read(std::string& value) override;
    bool readRecord(IRecord& record) override;

private:
    // The element's text when a primitive value may still be read from it.
    bool takeText(std::string& text);
    template <typename Number>
    bool readNumber(Number& value);
    void standAt(quorvex::xml::INode* node);

    quorvex::xml::INode* m_node;
    bool m_consumed = false;
    std::string m_namespace;
    // Indexes of the node's children not read yet, in document order.
    std::vector<uint32_t> m_remaining;
};

}  // namespace xml
}  // namespace archiving
}  // namespace quorvex

#endif
