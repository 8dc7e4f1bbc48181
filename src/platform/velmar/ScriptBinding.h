#ifndef QUORVEX_VELMAR_SCRIPTBINDING_H
#define QUORVEX_VELMAR_SCRIPTBINDING_H

#include <JavaScriptCore/JavaScript.h>

#include <cstddef>
#include <memory>
#include <set>
#include <string>

#include "Variant.h"

namespace quorvex {
namespace application {
namespace velmar {

// The script context the UI thread is working with: every entry point that
// talks to the engine names its context here for its duration, and the
// conversions and protected handles use it.
JSContextRef currentContext();

// Names a context as current until the scope ends, then restores the one
// before. The end of an outermost scope of the page's context runs the
// page's promise jobs (Quorvex_RunMicrotasks): the script engine holds
// them for these ends.
class ScopedCurrentContext {
public:
    explicit ScopedCurrentContext(JSContextRef context);
    ~ScopedCurrentContext();
    ScopedCurrentContext(const ScopedCurrentContext&) = delete;
    ScopedCurrentContext& operator=(const ScopedCurrentContext&) = delete;

private:
    JSContextRef m_previous;
};

// A counted holder of one script value that keeps it from the collector:
// protected when made (in the current context), unprotected when the last
// copy goes (in the current context, else the application engine's).
class ProtectedJSValue {
public:
    ProtectedJSValue() = default;
    explicit ProtectedJSValue(JSValueRef value);

    JSValueRef value() const { return m_holder ? m_holder->value : nullptr; }
    JSObjectRef object() const;
    explicit operator bool() const { return value() != nullptr; }
    void reset() { m_holder.reset(); }
    // Lets go without unprotecting: for a value whose context was torn
    // down meanwhile, where the engine must not be called with it.
    void abandon();

private:
    struct Holder {
        explicit Holder(JSValueRef held);
        ~Holder();
        Holder(const Holder&) = delete;
        Holder& operator=(const Holder&) = delete;
        JSValueRef value;
        bool abandoned = false;
    };
    std::shared_ptr<Holder> m_holder;
};

// The state of one conversion from script to Variant: the objects on the
// current path (a cycle is cut there), how deep the path is, and how many
// values may still be made. Script objects can be built to never end (a
// proxy that makes a new object for every read, millions of keys); the
// limits keep such a value from exhausting the stack or memory.
struct ConversionGuard {
    static constexpr int kMaxNesting = 128;
    static constexpr size_t kMaxValues = 100000;

    std::set<JSObjectRef> path;
    int nesting = 0;
    size_t remaining = kMaxValues;
};

// A script value as a Variant (null, boolean, double, string, array, map);
// depth -1 expands every level, 0 only an object whose members are all
// plain values, n members down to n - 1. A member whose read throws becomes
// null, and the first such exception goes to exception when given.
base::Variant jsToVariant(JSValueRef value, JSValueRef* exception, ConversionGuard& guard, int depth);
base::Variant jsToVariant(JSValueRef value, JSValueRef* exception, int depth);

// A Variant as a script value, protected until handed over.
ProtectedJSValue variantToJS(const base::Variant& value);

// The UTF-8 bytes of a script string.
std::string jsStringToString(JSStringRef string);
// The text of a script value (JSValueToStringCopy); empty when converting
// throws, with the exception in exception.
std::string jsValueToString(JSValueRef value, JSValueRef* exception);

// The static functions of the platform object "zoka_platform".
const JSStaticFunction* platformFunctions();

// Logs an uncaught exception of a script as every evaluation does.
void logScriptException(const std::string& sourceName, JSValueRef exception);

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
