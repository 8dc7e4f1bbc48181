#include "WConfigManager.h"

#include <json/json.h>

#include <fstream>
#include <memory>
#include <sstream>

namespace W {

namespace {

const std::streamsize kMaxConfigBytes = 1 << 20;

// The members of a JSON object as texts; false when one is an array or object.
bool readTexts(const Json::Value& object, std::map<std::string, std::string>& out) {
    if (!object.isObject()) return false;
    for (const std::string& name : object.getMemberNames()) {
        const Json::Value& value = object[name];
        if (value.isNull()) continue;
        if (value.isString()) {
            out[name] = value.asString();
        } else if (value.isBool() || value.isNumeric()) {
            Json::StreamWriterBuilder writer;
            writer["indentation"] = "";
            out[name] = Json::writeString(writer, value);
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

WConfigManager* WConfigManager::getInstance() {
    static WConfigManager instance;
    return &instance;
}

bool WConfigManager::load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string text(static_cast<size_t>(kMaxConfigBytes) + 1, '\0');
    in.read(&text[0], kMaxConfigBytes + 1);
    if (in.gcount() > kMaxConfigBytes) return false;
    text.resize(static_cast<size_t>(in.gcount()));

    Json::CharReaderBuilder builder;
    builder["stackLimit"] = 20;
    builder["rejectDupKeys"] = true;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors) || !root.isObject())
        return false;

    std::map<std::string, std::map<std::string, std::string>> providers;
    std::map<std::string, std::string> framework;
    if (root.isMember("framework") && !readTexts(root["framework"], framework)) return false;
    if (root.isMember("providers")) {
        const Json::Value& all = root["providers"];
        if (!all.isObject()) return false;
        for (const std::string& name : all.getMemberNames())
            if (!readTexts(all[name], providers[name])) return false;
    }
    std::lock_guard<std::mutex> hold(m_lock);
    m_providers.swap(providers);
    m_framework.swap(framework);
    return true;
}

WVariant WConfigManager::getCPOption(const WContentProvider& provider, const std::string& key) const {
    std::lock_guard<std::mutex> hold(m_lock);
    const auto options = m_providers.find(provider.getName());
    if (options == m_providers.end()) return WVariant();
    const auto value = options->second.find(key);
    return value == options->second.end() ? WVariant() : WVariant(value->second);
}

std::string WConfigManager::getFrameworkOption(const std::string& key) const {
    std::lock_guard<std::mutex> hold(m_lock);
    const auto value = m_framework.find(key);
    return value == m_framework.end() ? std::string() : value->second;
}

}  // namespace W
