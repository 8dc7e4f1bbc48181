#include "StreamingConfigParameter.h"

#include "IZelpLib.h"
#include "SystemData.h"

namespace quorvex {
namespace mediacontrol {

StreamingConfigParameter::StreamingConfigParameter(IZelpLib& library) : m_library(library) {
    loadGroup(std::string());
}

std::string StreamingConfigParameter::getParameter(const std::string& name) const {
    base::ScopedMutex lock(m_mutex);
    const auto entry = m_table.find(name);
    return entry == m_table.end() ? std::string() : entry->second;
}

void StreamingConfigParameter::setParameter(const std::string& name, const std::string& value) {
    base::ScopedMutex lock(m_mutex);
    m_table[name] = value;
}

void StreamingConfigParameter::loadGroup(const std::string& suffix) {
    // The copy is taken under the system data's lock, which ranks above the
    // table's, so it is taken before the table is locked.
    config::SystemData::Group group;
    if (const std::shared_ptr<config::SystemData> data = m_library.getSystemData())
        group = data->getSystemFileGroup("streaming");
    base::ScopedMutex lock(m_mutex);
    for (const auto& entry : group) {
        const std::string& key = entry.first;
        if (suffix.empty()) {
            m_table[key] = entry.second;
        } else if (key.size() >= suffix.size() &&
                   key.compare(key.size() - suffix.size(), suffix.size(), suffix) == 0) {
            m_table[key.substr(0, key.size() - suffix.size())] = entry.second;
        }
    }
}

}  // namespace mediacontrol
}  // namespace quorvex
