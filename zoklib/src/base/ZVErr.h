#ifndef QUORVEX_ZVERR_H
#define QUORVEX_ZVERR_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ZVErrorCode.h"

namespace quorvex {

class ZVError;
namespace base {
class Variant;
}

typedef std::vector<std::shared_ptr<ZVError>> ZVErrorStack;

// The result of a runtime operation: an own code and a stack of shared
// detail objects (bottom first). Success is ZVErr_OK with an empty stack and
// costs no allocation; so does a bare failure code. Once the stack holds
// entries it carries every code of the result and the own code is no longer
// consulted. Copies share the detail objects.
class ZVErr {
public:
    ZVErr() = default;
    ZVErr(uint32_t code) : m_code(code) {}  // implicit: operations return bare codes

    bool operator==(const ZVErr& other) const;
    bool operator!=(const ZVErr& other) const { return !(*this == other); }
    ZVErr& operator=(const ZVErr& other);
    ZVErr(const ZVErr&) = default;

    bool ok() const { return m_code == ZVErr_OK && m_stack.empty(); }
    // The top entry's code, else the own code.
    uint32_t code() const;
    bool contains(uint32_t code) const;
    // The topmost entry carrying the code; with an empty stack and a matching
    // own code, a new detail object each call; else empty.
    std::shared_ptr<ZVError> find(uint32_t code) const;

    ZVErr& push(uint32_t code);
    // Takes ownership, also when adding the entry fails.
    ZVErr& pushError(ZVError* error);
    ZVErr& pushError(const std::shared_ptr<ZVError>& error);

    // "(name)" per entry from the top down, joined by ",".
    std::string toString() const;
    // Always an array: one map per entry from the top down.
    base::Variant toVariant() const;
    std::string toJSON() const;

    const ZVErrorStack& stack() const { return m_stack; }

private:
    void keepOwnCodeAsEntry();

    uint32_t m_code = ZVErr_OK;
    ZVErrorStack m_stack;
};

}  // namespace quorvex

#endif
