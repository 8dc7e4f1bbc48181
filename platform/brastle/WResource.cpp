#include "WResource.h"

namespace W {

std::string WExtendedProperty::get(const std::string& name) const {
    const auto found = m_values.find(name);
    return found == m_values.end() ? std::string() : found->second;
}

WResource::~WResource() = default;

int WMediaResource::download(FnContentDownloaded completion, void* userData) const {
    return m_downloader ? m_downloader(*this, completion, m_downloaderData, userData) : -15;
}

}  // namespace W
