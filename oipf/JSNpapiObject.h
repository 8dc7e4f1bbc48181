#ifndef OIPF_JSNPAPIOBJECT_H
#define OIPF_JSNPAPIOBJECT_H

#include "JSNPObject.h"

namespace OipfJavaScript {

// The NPClass of the script objects of class T (a JSNPObject made as
// T(npp, browserFuncs)): the browser's calls land on T's operations.
template <class T>
class JSNpapiObject {
public:
    static NPClass s_npclass;
    // The browser table handed to each new T; set before the first object.
    static NPNetscapeFuncs* s_pNPNFuncs;

    static NPObject* s_Allocate(NPP npp, NPClass*) { return new T(npp, s_pNPNFuncs); }
    static void s_Deallocate(NPObject* object) { delete self(object); }
    static void s_Invalidate(NPObject* object) { self(object)->Invalidate(); }
    static bool s_HasMethod(NPObject* object, NPIdentifier name) { return self(object)->HasMethod(name); }
    static bool s_Invoke(NPObject* object, NPIdentifier name, const NPVariant* args, uint32_t count,
                         NPVariant* result) {
        return self(object)->Invoke(name, args, count, result);
    }
    static bool s_InvokeDefault(NPObject* object, const NPVariant* args, uint32_t count, NPVariant* result) {
        return self(object)->InvokeDefault(args, count, result);
    }
    static bool s_HasProperty(NPObject* object, NPIdentifier name) { return self(object)->HasProperty(name); }
    static bool s_GetProperty(NPObject* object, NPIdentifier name, NPVariant* result) {
        return self(object)->GetProperty(name, result);
    }
    static bool s_SetProperty(NPObject* object, NPIdentifier name, const NPVariant* value) {
        return self(object)->SetProperty(name, value);
    }
    static bool s_RemoveProperty(NPObject* object, NPIdentifier name) {
        return self(object)->RemoveProperty(name);
    }
    static bool s_Enumerate(NPObject* object, NPIdentifier** names, uint32_t* count) {
        return self(object)->Enumerate(names, count);
    }
    static bool s_Construct(NPObject* object, const NPVariant* args, uint32_t count, NPVariant* result) {
        return self(object)->Construct(args, count, result);
    }

private:
    static JSNPObject* self(NPObject* object) { return static_cast<JSNPObject*>(object); }
};

template <class T>
NPNetscapeFuncs* JSNpapiObject<T>::s_pNPNFuncs = nullptr;

template <class T>
NPClass JSNpapiObject<T>::s_npclass = {
    NP_CLASS_STRUCT_VERSION,
    s_Allocate,
    s_Deallocate,
    s_Invalidate,
    s_HasMethod,
    s_Invoke,
    s_InvokeDefault,
    s_HasProperty,
    s_GetProperty,
    s_SetProperty,
    s_RemoveProperty,
    s_Enumerate,
    s_Construct,
};

}  // namespace OipfJavaScript

#endif
