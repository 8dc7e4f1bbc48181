#ifndef QUORVEX_ZELP_ENTITYFIELDS_H
#define QUORVEX_ZELP_ENTITYFIELDS_H

#include <string>

#include "Entity.h"

namespace quorvex {
namespace zelp {

// Reading and writing one plain child value of an entity through a
// temporary primitive entity with the owner's prefix.
template <typename T>
bool readField(archiving::InputArchive& archive, const std::string& prefix, const std::string& name,
               T& value) {
    archiving::PrimitiveEntity<T> field(prefix, name);
    if (!archive.readRecord(field)) return false;
    value = field.getValue();
    return true;
}

template <typename T>
void writeField(archiving::OutputArchive& archive, const std::string& prefix, const std::string& name,
                const T& value) {
    archive.writeRecord(archiving::PrimitiveEntity<T>(prefix, name, value));
}

// A flag is an element whose presence alone means true, whatever it holds.
bool readFlag(archiving::InputArchive& archive, const std::string& prefix, const std::string& name);
// Writes an empty element, only for a set flag.
void writeFlag(archiving::OutputArchive& archive, const std::string& prefix, const std::string& name,
               bool set);

// Reads the list element into items (appended); false when it is missing.
template <typename T, typename Items>
bool readList(archiving::InputArchive& archive, const std::string& prefix, const std::string& name,
              Items& items) {
    archiving::CollectionEntity<T> list(prefix, name);
    if (!archive.readRecord(list)) return false;
    for (T& item : list.getItems()) items.push_back(std::move(item));
    return true;
}

template <typename T, typename Items>
void writeList(archiving::OutputArchive& archive, const std::string& prefix, const std::string& name,
               const Items& items) {
    archiving::CollectionEntity<T> list(prefix, name);
    list.getItems().assign(items.begin(), items.end());
    archive.writeRecord(list);
}

}  // namespace zelp
}  // namespace quorvex

#endif
