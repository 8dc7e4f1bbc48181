#ifndef BRASTLE_WCONTAINER_H
#define BRASTLE_WCONTAINER_H

#include <list>
#include <string>

#include "WResource.h"

namespace W {

// A list of resources as an operation hands it to the host, with the count
// the provider reported (-1 when not set), a text and named properties.
template <class T>
class WContainer {
public:
    WContainer() = default;
    virtual ~WContainer() = default;
    WContainer(const WContainer&) = default;
    WContainer& operator=(const WContainer&) = default;

    virtual const std::list<T>& getData() const { return m_data; }
    virtual void setData(const std::list<T>& data) { m_data = data; }
    // The list itself, to append to.
    virtual std::list<T>& data() { return m_data; }
    // Count back to -1, text and properties emptied, every item destroyed.
    virtual void clear() {
        m_count = -1;
        m_text.clear();
        m_properties.clear();
        m_data.clear();
    }

    void setCount(int count) { m_count = count; }
    int getCount() const { return m_count; }
    void setText(const std::string& text) { m_text = text; }
    const std::string& getText() const { return m_text; }
    WExtendedProperty& getExtendedProperty() { return m_properties; }

private:
    int m_count = -1;
    std::string m_text;
    WExtendedProperty m_properties;
    std::list<T> m_data;
};

}  // namespace W

#endif
