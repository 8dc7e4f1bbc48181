#ifndef QUORVEX_VELMAR_TESTS_SCRIPTVALUES_H
#define QUORVEX_VELMAR_TESTS_SCRIPTVALUES_H

#include <initializer_list>
#include <string>
#include <utility>

#include "Variant.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace test {

// Script values as the hub hands them over: a map of members, and an array
// of words.
inline base::Variant members(std::initializer_list<std::pair<const std::string, base::Variant>> list) {
    return base::Variant(base::Variant::StringMap(list));
}
inline base::Variant words(std::initializer_list<const char*> list) {
    base::Variant::Array array;
    for (const char* word : list) array.emplace_back(word);
    return base::Variant(std::move(array));
}

}  // namespace test
}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
