// Reads arbitrary bytes through the XML input archive with a record tree
// that asks for every kind of value and for nested records and lists, then
// writes what it read back through the output archive.
#include "ArchiveFactory.h"
#include "Entity.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace quorvex::archiving;

class Item : public PrimitiveEntity<uint32_t> {
public:
    explicit Item(const std::string& namespacePrefix) : PrimitiveEntity(namespacePrefix, "i") {}
};

// Reads children named "a" and "b" recursively, values of each type, and a
// list named "l"; remembers the strings it saw.
class Probe : public Entity {
public:
    Probe(const std::string& namespacePrefix, const std::string& name, int depth)
        : Entity(namespacePrefix, name), m_depth(depth) {}

    bool deserialize(InputArchive& archive) override {
        bool flag;
        float real;
        int8_t i8;
        int16_t i16;
        int32_t i32;
        int64_t i64;
        uint8_t u8;
        uint16_t u16;
        uint32_t u32;
        uint64_t u64;
        archive.read(m_text);
        archive.read(flag);
        archive.read(real);
        archive.read(i8);
        archive.read(i16);
        archive.read(i32);
        archive.read(i64);
        archive.read(u8);
        archive.read(u16);
        archive.read(u32);
        archive.read(u64);
        CollectionEntity<Item> list(getNamespace(), "l");
        archive.readRecord(list);
        m_items = list.getItems().size();
        if (m_depth < 8) {
            for (const char* name : {"a", "b", "a"}) {
                Probe child(getNamespace(), name, m_depth + 1);
                if (archive.readRecord(child)) m_children.push_back(child);
            }
        }
        return archive.getItemCount() == 0;
    }

    void serialize(OutputArchive& archive) const override {
        archive.write(m_text).write(static_cast<uint64_t>(m_items));
        for (const Probe& child : m_children) archive.writeRecord(child);
    }

private:
    int m_depth;
    std::string m_text;
    size_t m_items = 0;
    std::vector<Probe> m_children;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const char* prefix : {"", "p"}) {
        const auto in = ArchiveFactory::createXmlInputArchive(prefix, text);
        Probe root(prefix, "r", 0);
        in->readRecord(root);
        const auto out = ArchiveFactory::createXmlOutputArchive(prefix);
        out->writeRecord(root);
        out->getBuffer();
    }
    return 0;
}
