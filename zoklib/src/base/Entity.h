#ifndef QUORVEX_ARCHIVING_ENTITY_H
#define QUORVEX_ARCHIVING_ENTITY_H

#include "Archive.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace quorvex {
namespace archiving {

// Base of every record: an element name, attributes, and the namespace
// prefix that the record hands on to the child records and archives it makes.
class Entity : public IRecord {
public:
    Entity(const std::string& namespacePrefix, const std::string& name);
    Entity(const std::string& namespacePrefix, const std::string& name,
           const std::map<std::string, std::string>& attributes);

    std::string getName() const override { return m_name; }
    std::map<std::string, std::string> getAttributes() const override { return m_attributes; }
    void setAttributes(const std::map<std::string, std::string>& attributes) override {
        m_attributes = attributes;
    }
    virtual std::string getNamespace() const { return m_namespace; }
    virtual void setNamespace(const std::string& namespacePrefix) { m_namespace = namespacePrefix; }

    // The empty string when there is no such attribute.
    std::string getAttribute(const std::string& name) const;
    void setAttribute(const std::string& name, const std::string& value) { m_attributes[name] = value; }

private:
    std::string m_namespace;
    std::string m_name;
    std::map<std::string, std::string> m_attributes;
};

// A record that holds one value of a primitive type (bool, integers, float,
// std::string) as its content.
template <typename T>
class PrimitiveEntity : public Entity {
public:
    PrimitiveEntity(const std::string& namespacePrefix, const std::string& name, const T& value = T())
        : Entity(namespacePrefix, name), m_value(value) {}

    const T& getValue() const { return m_value; }
    void setValue(const T& value) { m_value = value; }

    void serialize(OutputArchive& archive) const override { archive.write(m_value); }
    bool deserialize(InputArchive& archive) override { return archive.read(m_value); }

private:
    T m_value;
};

namespace detail {
void warnItemNotRead(const std::string& collection);
void warnUnexpectedItems(const std::string& collection);
}  // namespace detail

// A list of records of one kind. T derives from Entity, is made from a
// namespace prefix alone (which gives it its fixed element name) and copies.
template <typename T>
class CollectionEntity : public Entity {
public:
    CollectionEntity(const std::string& namespacePrefix, const std::string& name)
        : Entity(namespacePrefix, name) {}

    const std::vector<T>& getItems() const { return m_items; }
    std::vector<T>& getItems() { return m_items; }

    void serialize(OutputArchive& archive) const override {
        for (const T& item : m_items) archive.writeRecord(item);
    }

    // Appends every item it can read to the items already held. Items that
    // fail and children of other names do not fail the list; they are only
    // logged, so the result is always true.
    bool deserialize(InputArchive& archive) override {
        while (archive.getItemCount() > 0) {
            T item(getNamespace());
            const uint32_t before = archive.getItemCount();
            if (archive.readRecord(item)) {
                m_items.push_back(std::move(item));
            } else {
                detail::warnItemNotRead(getName());
            }
            if (archive.getItemCount() == before) {
                detail::warnUnexpectedItems(getName());
                break;
            }
        }
        return true;
    }

private:
    std::vector<T> m_items;
};

}  // namespace archiving
}  // namespace quorvex

#endif
