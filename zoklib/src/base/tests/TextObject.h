#ifndef QUORVEX_BASE_TESTS_TEXTOBJECT_H
#define QUORVEX_BASE_TESTS_TEXTOBJECT_H

#include <string>
#include <utility>

#include "Variant.h"

namespace quorvex {
namespace base {

// A custom Variant payload that renders as a fixed text.
class TextObject : public Variant::CustomObject {
public:
    explicit TextObject(std::string text) : m_text(std::move(text)) {}
    std::string toString() const override { return m_text; }

private:
    std::string m_text;
};

}  // namespace base
}  // namespace quorvex

#endif
