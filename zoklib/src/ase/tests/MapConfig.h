#ifndef QUORVEX_ASE_TESTS_MAPCONFIG_H
#define QUORVEX_ASE_TESTS_MAPCONFIG_H

#include <map>
#include <string>
#include <utility>

#include "IAseConfigParameter.h"

namespace quorvex {
namespace ase {

// Streaming parameters from a plain map.
class MapConfig : public IAseConfigParameter {
public:
    explicit MapConfig(std::map<std::string, std::string> initial = {}) : values(std::move(initial)) {}
    std::string getParameter(const std::string& name) const override {
        const auto found = values.find(name);
        return found == values.end() ? std::string() : found->second;
    }
    void setParameter(const std::string& name, const std::string& value) override { values[name] = value; }
    std::map<std::string, std::string> values;
};

}  // namespace ase
}  // namespace quorvex

#endif
