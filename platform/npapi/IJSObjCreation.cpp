#include "IJSObjCreation.h"

#include "NPHost.h"
#include "Page.h"

#include <map>
#include <mutex>
#include <random>

namespace OipfJavaScript {

namespace {

class AgentKeys : public IJSObjCreation {
public:
    std::string GetAgentKey(const std::string& agentName) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_keys.find(agentName);
        if (found != m_keys.end()) return found->second;
        static const char digits[] = "0123456789abcdef";
        std::string key = "agent-";
        for (int i = 0; i < 32; ++i) key += digits[m_random() & 15];
        m_keys[agentName] = key;
        return key;
    }

    NPObject* GetClass(NPP instance, const std::string& className) override {
        npapihost::NPHost* host = npapihost::NPHost::current();
        if (!host || !host->checkThread("IJSObjCreation::GetClass")) return nullptr;
        npapihost::Page* page = npapihost::Page::current();
        return page ? page->browserClass(instance, className) : nullptr;
    }

    bool issued(const std::string& key) {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& entry : m_keys)
            if (entry.second == key) return true;
        return false;
    }

private:
    std::mutex m_mutex;
    std::map<std::string, std::string> m_keys;
    std::random_device m_random;
};

AgentKeys& keys() {
    static AgentKeys service;
    return service;
}

}  // namespace

IJSObjCreation::~IJSObjCreation() = default;

IJSObjCreation* IJSObjCreation::Instance() {
    return &keys();
}

bool IJSObjCreation::IsAgentKey(const std::string& key) {
    return keys().issued(key);
}

}  // namespace OipfJavaScript
