#ifndef QUORVEX_BASE_CONFIGDATA_H
#define QUORVEX_BASE_CONFIGDATA_H

#include <string>

#include "DataBuffer.h"
#include "Variant.h"

namespace quorvex {
namespace base {

// An XML configuration file read into one Variant tree: elements become
// map keys, text becomes strings (never numbers), "config_root" and
// "config_data" are transparent, four legacy names become their current
// keys, and "include" elements merge the top-level entries of further files.
class ConfigData {
public:
    ConfigData() = default;
    virtual ~ConfigData();
    ConfigData(const ConfigData&) = delete;
    ConfigData& operator=(const ConfigData&) = delete;

    // Reads the file with Configuration::readFile and parses it; a second
    // load merges into what the document holds.
    bool load(const std::string& fileName);
    // False for an empty buffer (silently) or XML the reader rejects (logged
    // with the name). The document keeps what was built before an error.
    bool parse(const DataBuffer& xml, const std::string& name);

    Variant& variant() { return m_variant; }
    const Variant& variant() const { return m_variant; }

private:
    Variant m_variant;
};

}  // namespace base
}  // namespace quorvex

#endif
