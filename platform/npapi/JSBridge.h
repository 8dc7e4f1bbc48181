#ifndef NPAPI_JSBRIDGE_H
#define NPAPI_JSBRIDGE_H

#include <JavaScriptCore/JavaScript.h>

#include <list>
#include <map>
#include <string>
#include <utility>

#include "npruntime.h"

namespace npapihost {

class PageWatchdog;

// Carries values between the page's script engine and the plug-ins'
// NPObjects, both ways, for one page; plug-in thread only.
//
// A plug-in's NPObject appears in script as one script object for the
// life of the page (or of its instance): its properties and methods are the
// NPObject's, a call of the object itself is its invokeDefault, and a
// refused access throws (with the plug-in's NPN_SetException text when it
// set one). The script object holds one reference on the NPObject.
//
// A script object handed to a plug-in appears as one NPObject of the host's
// class while the plug-in holds it: invokeDefault calls it, invoke calls a
// method, properties read and write through. The NPObject keeps the script
// object alive; once the page is gone it answers every call with false.
//
// Every call into script, either way, asks the page's watchdog first: once
// the page has ended, a plug-in's call into it fails and script's calls of
// the plug-ins' objects throw.
class JSBridge {
public:
    JSBridge(JSGlobalContextRef context, PageWatchdog& watchdog);
    // close() first.
    ~JSBridge();
    JSBridge(const JSBridge&) = delete;
    JSBridge& operator=(const JSBridge&) = delete;

    JSGlobalContextRef context() const { return m_context; }

    // The calling thread's context group, in which the host makes every
    // context on that thread, held until exit: each page still has a fresh
    // global object, but the engine's VM is never torn down while the
    // program runs (a teardown that is slow, and that the sanitizer builds
    // report as a type error in the reference counting the engine and this
    // program share), and no VM is used from two threads (the engine's
    // collector can stall a VM that successive threads share).
    static JSContextGroupRef threadGroup();

    // The script value of a variant (the variant stays the caller's).
    JSValueRef toScript(const NPVariant& value);
    // The variant of a script value: texts are browser-allocated copies and
    // objects carry a reference, so the caller releases it with
    // NPN_ReleaseVariantValue.
    void toVariant(JSValueRef value, NPVariant& out);
    // The NPObject of a script object, with one reference for the caller.
    NPObject* npObject(JSObjectRef object);
    // Any script value as text (what String(value) gives).
    std::string text(JSValueRef value);
    // What a script's exception says, for the page's result or the log.
    // Its text may be more of the page's script (an object's toString):
    // that runs inside the host's entry into the page, as the script that
    // threw did, and never once the page has ended (its script stopped),
    // when an object says only that.
    std::string exceptionText(JSValueRef exception);
    // A script Error with the message, to throw.
    JSValueRef error(const std::string& message);
    // NPN_Evaluate: the script runs with the script object of the NPObject
    // as "this"; false for an NPObject of no script object of this page, or
    // when the script throws.
    bool evaluate(NPObject* object, const NPString& script, NPVariant& result);

    // After an instance is destroyed: the script objects of its NPObjects
    // let go of them (further use throws).
    void releaseObjectsOf(NPP owner);
    // The page unloads: every script object lets go of its NPObject, and
    // every NPObject of a script object stops working.
    void close();

    // The host's class of NPObjects that stand for script objects.
    static NPClass* scriptObjectClass();

private:
    struct Held;
    struct ScriptObject;

    JSObjectRef wrap(NPObject* object);
    JSObjectRef method(NPObject* object, NPIdentifier name);
    Held* hold(NPObject* object, NPIdentifier name);
    // The script object lets go of the NPObject, and the hold goes.
    void letGo(Held* held);
    // Once the page has ended: true, with the exception script gets.
    bool ended(JSValueRef* exception);

    static JSClassRef objectClass();
    static JSClassRef methodClass();
    static bool hasProperty(JSContextRef, JSObjectRef, JSStringRef);
    static JSValueRef getProperty(JSContextRef, JSObjectRef, JSStringRef, JSValueRef*);
    static bool setProperty(JSContextRef, JSObjectRef, JSStringRef, JSValueRef, JSValueRef*);
    // A call of a plug-in's object (its invokeDefault) or of its method.
    static JSValueRef call(JSContextRef, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef*);
    // name null: the object's invokeDefault.
    JSValueRef invoke(NPObject* object, NPIdentifier name, size_t count, const JSValueRef arguments[],
                      JSValueRef* exception);

    friend struct ScriptObjectClass;

    JSGlobalContextRef m_context;
    PageWatchdog& m_watchdog;
    bool m_closed = false;
    std::list<Held> m_held;
    std::map<NPObject*, Held*> m_wrappers;
    std::map<std::pair<NPObject*, NPIdentifier>, Held*> m_methods;
    std::map<JSObjectRef, ScriptObject*> m_scriptObjects;
};

}  // namespace npapihost

#endif
