#ifndef OIPF_CJSEVENT_H
#define OIPF_CJSEVENT_H

#include "JSNPObject.h"

namespace OipfJavaScript {

// The event object handed to listeners: "type", "target" and
// "currentTarget" (the target), "eventPhase" 2, "bubbles" and "cancelable"
// false, "namespaceURI" null; all read-only. The event holds a reference on
// its target: a listener may keep the event longer than the target's page
// keeps the target.
class CJSEvent : public JSNPObject {
public:
    CJSEvent(NPP npp, NPNetscapeFuncs* browserFuncs);
    ~CJSEvent() override;
    void Set(const std::string& type, NPObject* target);

private:
    bool m_GetType(NPVariant* result);
    bool m_GetTarget(NPVariant* result);
    bool m_GetEventPhase(NPVariant* result);
    bool m_GetFalse(NPVariant* result);
    bool m_GetNamespaceURI(NPVariant* result);

    NPObject* m_target = nullptr;
    std::string m_type;
    std::string m_namespaceURI;
};

}  // namespace OipfJavaScript

#endif
