#ifndef STAGEBOX_SCRIPTABLEPLUGINOBJECT_H
#define STAGEBOX_SCRIPTABLEPLUGINOBJECT_H

#include "npruntime.h"

// The script objects the plug-in hands to the page. The browser holds the
// embedded NPObject header; the class's NPClass entries turn it back into
// the object and call its virtual operation. Plug-in thread only.
class ScriptablePluginObjectBase : public NPObject {
public:
    explicit ScriptablePluginObjectBase(NPP npp) : m_npp(npp) {}
    virtual ~ScriptablePluginObjectBase() = default;

    virtual void Invalidate() {}
    virtual bool HasMethod(NPIdentifier) { return false; }
    virtual bool Invoke(NPIdentifier, const NPVariant*, uint32_t, NPVariant*) { return false; }
    virtual bool InvokeDefault(const NPVariant*, uint32_t, NPVariant*) { return false; }
    virtual bool HasProperty(NPIdentifier) { return false; }
    virtual bool GetProperty(NPIdentifier, NPVariant*) { return false; }
    virtual bool SetProperty(NPIdentifier, const NPVariant*) { return false; }
    virtual bool RemoveProperty(NPIdentifier) { return false; }
    virtual bool Enumerate(NPIdentifier**, uint32_t*) { return false; }
    virtual bool Construct(const NPVariant*, uint32_t, NPVariant*) { return false; }

    static void _Deallocate(NPObject* object);
    static void _Invalidate(NPObject* object);
    static bool _HasMethod(NPObject* object, NPIdentifier name);
    static bool _Invoke(NPObject* object, NPIdentifier name, const NPVariant* args, uint32_t count,
                        NPVariant* result);
    static bool _InvokeDefault(NPObject* object, const NPVariant* args, uint32_t count, NPVariant* result);
    static bool _HasProperty(NPObject* object, NPIdentifier name);
    static bool _GetProperty(NPObject* object, NPIdentifier name, NPVariant* result);
    static bool _SetProperty(NPObject* object, NPIdentifier name, const NPVariant* value);
    static bool _RemoveProperty(NPObject* object, NPIdentifier name);
    static bool _Enumerate(NPObject* object, NPIdentifier** names, uint32_t* count);
    static bool _Construct(NPObject* object, const NPVariant* args, uint32_t count, NPVariant* result);

protected:
    NPP m_npp;
};

// The instance's media object as the page sees it: 18 methods and 17
// properties, each a call on the instance's CPlAVObject.
class ScriptablePluginObject : public ScriptablePluginObjectBase {
public:
    explicit ScriptablePluginObject(NPP npp) : ScriptablePluginObjectBase(npp) {}
    static NPClass s_class;

    bool HasMethod(NPIdentifier name) override;
    bool Invoke(NPIdentifier name, const NPVariant* args, uint32_t count, NPVariant* result) override;
    bool InvokeDefault(const NPVariant* args, uint32_t count, NPVariant* result) override;
    bool HasProperty(NPIdentifier name) override;
    bool GetProperty(NPIdentifier name, NPVariant* result) override;
    bool SetProperty(NPIdentifier name, const NPVariant* value) override;

    // The script names, filled from the browser by the first CPlugin.
    static void InitIdentifiers();

    // Script argument conversions: an int32 as it is, a double truncated
    // toward zero (saturating), anything else 0.
    static int ToInt(const NPVariant* value);
    // The selector of "GetPluginInfo": an int32 as it is, a double
    // truncated (negative gives 0), anything else 1000.
    static unsigned ToSelector(const NPVariant& value, bool& valid);
};

// An object whose construction makes another of its kind on the same
// instance. No method or property hands one out.
class ConstructablePluginObject : public ScriptablePluginObjectBase {
public:
    explicit ConstructablePluginObject(NPP npp) : ScriptablePluginObjectBase(npp) {}
    static NPClass s_class;
    bool Construct(const NPVariant* args, uint32_t count, NPVariant* result) override;
};

#endif
