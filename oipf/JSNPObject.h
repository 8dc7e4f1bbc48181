#ifndef OIPF_JSNPOBJECT_H
#define OIPF_JSNPOBJECT_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "JSFunctors.h"
#include "npfunctions.h"

class CDAEBrowserAPI;

namespace OipfJavaScript {

// The base of the plug-in's script objects. A derived class registers its
// script methods and properties as functors bound to its members; this
// class answers the browser's NPClass calls from those tables (through
// JSNpapiObject<T>), offers DOM-style event listeners and "toString", and
// the services that reach into the page. Everything runs on the browser's
// plug-in thread. Once invalidated (m_npp null) the services refuse.
class JSNPObject : public NPObject {
public:
    JSNPObject(const char* name, NPP npp, NPNetscapeFuncs* browserFuncs);
    virtual ~JSNPObject();
    JSNPObject(const JSNPObject&) = delete;
    JSNPObject& operator=(const JSNPObject&) = delete;

    virtual void Invalidate();
    virtual bool InvokeDefault(const NPVariant* args, uint32_t count, NPVariant* result);
    virtual bool SetProperty(NPIdentifier id, const NPVariant* value);
    virtual bool RemoveProperty(NPIdentifier id);
    virtual bool Enumerate(NPIdentifier** ids, uint32_t* count);
    virtual bool Construct(const NPVariant* args, uint32_t count, NPVariant* result);
    virtual void SetWindow(NPWindow* window);
    virtual void SetAttributes(int16_t argc, char* argn[], char* argv[]);
    virtual void SetMimeType(const char* type);
    virtual int16_t HandleEvent(void* event);
    virtual NPError NewStream(NPStream* stream);
    virtual NPError DestroyStream(NPStream* stream, NPReason reason);
    virtual int32_t WriteReady(NPStream* stream);
    virtual int32_t Write(NPStream* stream, int32_t offset, int32_t len, void* buffer);
    // Whether "addEventListener" and "removeEventListener" do anything.
    virtual bool t_AllowEventListener();

    bool HasMethod(NPIdentifier id);
    bool Invoke(NPIdentifier id, const NPVariant* args, uint32_t count, NPVariant* result);
    bool HasProperty(NPIdentifier id);
    // A custom property's string comes back as a fresh browser-owned copy,
    // its object with a new reference.
    bool GetProperty(NPIdentifier id, NPVariant* result);

    // Value conversions. A double becomes an integer truncated toward zero
    // and saturated (NaN gives 0; negative values give 0 unsigned); other
    // types than int32 and double fail.
    static bool t_NPVariantToInt(const NPVariant& value, int& out);
    static bool t_NPVariantToInt(const NPVariant& value, unsigned& out);
    static bool t_NPVariantToDouble(const NPVariant& value, double& out);
    // Appends a string value's bytes to out. With toCodePoints the UTF-8
    // text is narrowed to code points 0 to 255 (one byte each); a character
    // above 0xFF or a broken sequence fails, out keeping what came before.
    static bool t_NPVariantToString(const NPVariant& value, std::string& out, bool toCodePoints);
    // An empty text gives null, any other a browser-allocated string.
    bool t_StringToNPVariant(const std::string& text, NPVariant& result);

    // The listener table's bounds, per object: entries, and the bytes of
    // their types. A page's listener beyond them is refused.
    static constexpr size_t kMaxListeners = 1024;
    static constexpr size_t kMaxListenerBytes = 256 * 1024;

    NPP npp() const { return m_npp; }
    const std::string& agentName() const { return m_agentName; }
    const std::string& objectName() const { return m_name; }

protected:
    // Take ownership of the functor; a later one for the same name replaces it.
    void t_RegisterMethod(const char* name, IMethodFunctor* functor);
    void t_RegisterProperty(const char* name, IPropertyFunctor* functor);
    // A read-only value; the object owns the record (and what it holds).
    void AddCustomProperty(const char* name, NPVariant* value);
    void t_RegisterConstant(const char* name, int32_t value);

    // Services that reach into the page.
    // Calls every listener of the type, in the order they were added, with
    // the event object (or null) as the one argument.
    void t_CallEventListeners(const std::string& type, NPObject* eventObject);
    // Calls the function with the arguments (strings copied, objects with a
    // reference for the call); false when the call failed.
    bool t_CallEventHandler(NPObject* handler, const std::vector<NPVariant>& args);
    // A new event object (one reference for the caller), or null.
    NPObject* t_CreateEventObject(const std::string& type, NPObject* target);
    // new className(args...) through the browser's construct call, every
    // argument a string value (nothing of them is script). With the agent's
    // key as first argument only for the browser's own class of that name,
    // which its script-object creation service gives, whatever the page has
    // made of the name: the key never reaches a constructor of the page's,
    // nor the log. Without the key, the page's constructor of that name now.
    // out gets the object (one reference for the caller). False for a
    // className that is no script name, no class of the browser's (with the
    // key) or when no object was made.
    bool t_CreateJSObject(const std::string& className, const std::vector<std::string>& args,
                          bool withAgentKey, NPObject*& out);
    // The page's URL up to its last '/'.
    bool t_GetDocumentLocation(std::string& out);
    // Puts the page location in front of a relative path (one with no
    // "dvb:", "http:" or "https:" in front).
    bool t_MakeAbsolutePath(std::string& path);
    // Whether the browser's document origin of this instance lies in the
    // application's boundary.
    bool t_IsCurrentPageTrusted();
    bool t_GetProperty(const char* name, NPObject* object, unsigned& out);
    bool t_GetProperty(const char* name, NPObject* object, int& out);
    bool t_GetProperty(const char* name, NPObject* object, std::string& out);

    // False (with the error line) once invalidated.
    bool t_Usable(const char* service);
    // The window object (one reference), or null.
    NPObject* t_WindowObject();
    // A copy of the text in browser memory, or null.
    char* t_CopyText(const std::string& text);

    NPNetscapeFuncs* m_pNPNFuncs;
    NPP m_npp;
    std::string m_agentName;
    CDAEBrowserAPI* m_browserAPI;

private:
    bool m_AddEventListener(const NPVariant* args, uint32_t count, NPVariant* result);
    bool m_RemoveEventListener(const NPVariant* args, uint32_t count, NPVariant* result);
    bool m_ToString(const NPVariant* args, uint32_t count, NPVariant* result);
    // The listener arguments' checks; false when they fail.
    bool m_ListenerArguments(const char* method, const NPVariant* args, uint32_t count, std::string& type);
    bool m_EvaluateLocation(NPObject* window, std::string& href);
    // The registered property's functor, or null after the error line.
    IPropertyFunctor* m_PropertyFunctor(NPIdentifier id, const char* unknown, const char* noFunctor);
    // Reads the named property into value (void when it fails).
    bool m_ReadProperty(const char* name, NPObject* object, NPVariant& value);

    std::map<NPIdentifier, std::string> m_methodNames;
    std::map<NPIdentifier, std::string> m_propertyNames;
    std::map<NPIdentifier, std::unique_ptr<IPropertyFunctor>> m_propertyFunctors;
    std::map<NPIdentifier, std::unique_ptr<IMethodFunctor>> m_methodFunctors;
    std::map<NPIdentifier, NPVariant*> m_customProperties;
    std::multimap<std::string, NPObject*> m_listeners;
    size_t m_listenerBytes = 0;
    std::string m_name;
};

}  // namespace OipfJavaScript

#endif
