#include "CJSEvent.h"

namespace OipfJavaScript {

CJSEvent::CJSEvent(NPP npp, NPNetscapeFuncs* browserFuncs) : JSNPObject("[object Event]", npp, browserFuncs) {
    t_RegisterProperty("type", make_property(this, &CJSEvent::m_GetType));
    t_RegisterProperty("target", make_property(this, &CJSEvent::m_GetTarget));
    t_RegisterProperty("currentTarget", make_property(this, &CJSEvent::m_GetTarget));
    t_RegisterProperty("eventPhase", make_property(this, &CJSEvent::m_GetEventPhase));
    t_RegisterProperty("bubbles", make_property(this, &CJSEvent::m_GetFalse));
    t_RegisterProperty("cancelable", make_property(this, &CJSEvent::m_GetFalse));
    t_RegisterProperty("namespaceURI", make_property(this, &CJSEvent::m_GetNamespaceURI));
}

CJSEvent::~CJSEvent() {
    if (m_target) m_pNPNFuncs->releaseobject(m_target);
}

void CJSEvent::Set(const std::string& type, NPObject* target) {
    m_type = type;
    if (target) m_pNPNFuncs->retainobject(target);
    if (m_target) m_pNPNFuncs->releaseobject(m_target);
    m_target = target;
}

bool CJSEvent::m_GetType(NPVariant* result) {
    return t_StringToNPVariant(m_type, *result);
}

bool CJSEvent::m_GetTarget(NPVariant* result) {
    if (!m_target) {
        NULL_TO_NPVARIANT(*result);
        return true;
    }
    OBJECT_TO_NPVARIANT(m_pNPNFuncs->retainobject(m_target), *result);
    return true;
}

bool CJSEvent::m_GetEventPhase(NPVariant* result) {
    INT32_TO_NPVARIANT(2, *result);
    return true;
}

bool CJSEvent::m_GetFalse(NPVariant* result) {
    BOOLEAN_TO_NPVARIANT(false, *result);
    return true;
}

bool CJSEvent::m_GetNamespaceURI(NPVariant* result) {
    return t_StringToNPVariant(m_namespaceURI, *result);
}

}  // namespace OipfJavaScript
