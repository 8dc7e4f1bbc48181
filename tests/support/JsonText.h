#pragma once

#include <sstream>
#include <string>

#include "Variant.h"

namespace quorvex {
namespace test {

// A JSON text as the Variant the runtime's parser makes of it.
inline base::Variant parseJson(const std::string& text) {
    std::istringstream in(text);
    return base::Variant::fromJSON(in);
}

}  // namespace test
}  // namespace quorvex
