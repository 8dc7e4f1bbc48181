#include "Resources.h"

#include <map>

#include "Configuration.h"

namespace quorvex {
namespace base {
namespace resources {
namespace {

// Written only while the application starts and ends, like the data path.
std::map<std::string, ResourceEntry>* table = nullptr;

}  // namespace

void add(const std::string& name, const char* tag, const unsigned char* begin, const unsigned char* end) {
    if (!table) table = new std::map<std::string, ResourceEntry>;
    (*table)[name] = ResourceEntry{tag, begin, end};
}

const ResourceEntry* find(const std::string& name) {
    if (!table) return nullptr;
    std::string key = name;
    for (size_t slashes = key.find("//"); slashes != std::string::npos; slashes = key.find("//"))
        key.erase(slashes, 1);
    const std::string& dataPath = Configuration::dataPath;
    if (key.size() > dataPath.size() && key.compare(0, dataPath.size(), dataPath) == 0)
        key.erase(0, dataPath.size() + 1);
    auto found = table->find(key);
    return found == table->end() ? nullptr : &found->second;
}

void clear() {
    delete table;
    table = nullptr;
}

}  // namespace resources
}  // namespace base
}  // namespace quorvex
