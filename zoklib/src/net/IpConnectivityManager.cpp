#include "IpConnectivityManager.h"

#include "StringTokenizer.h"

namespace quorvex {
namespace net {

namespace {
IpConnectivityManager* s_instance = nullptr;
}

void IpConnectivityManager::setInstance(IpConnectivityManager* instance) {
    s_instance = instance;
}

IpConnectivityManager* IpConnectivityManager::instance() {
    return s_instance;
}

void IpConnectivityManager::destroyInstance() {
    delete s_instance;
    s_instance = nullptr;
}

std::vector<std::string> IpConnectivityManager::splitList(const std::string& text) {
    std::vector<std::string> items;
    base::StringTokenizer::tokenize(text, items, ";");
    return items;
}

std::string IpConnectivityManager::joinList(const std::vector<std::string>& list) {
    std::string text;
    for (size_t i = 0; i < list.size(); ++i) {
        if (i) text += ';';
        text += list[i];
    }
    return text;
}

}  // namespace net
}  // namespace quorvex
