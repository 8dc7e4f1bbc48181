#include "CPlugin.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "BrowserExtensionVariables.h"
#include "CPlAVObject.h"
#include "NPNFuncs.h"
#include "ScriptablePluginObject.h"
#include "StageboxLog.h"

namespace {

char* copyUserAgent(NPP instance) {
    const char* agent = NPNFuncs.uagent ? NPNFuncs.uagent(instance) : nullptr;
    if (!agent) agent = "";
    const size_t size = std::strlen(agent) + 1;
    char* copy = new (std::nothrow) char[size];
    if (copy) std::memcpy(copy, agent, size);
    return copy;
}

}  // namespace

CPlugin::CPlugin(NPP instance) : m_pNPInstance(instance) {
    m_pAVObject = new NSPlAVObject::CPlAVObject();

    int32_t appId = 0;
    char appText[kNPNVApplicationTextSize] = {};
    if (NPNFuncs.getvalue) {
        if (NPNFuncs.getvalue(instance, static_cast<NPNVariable>(NPNVApplicationNumber), &appId) !=
            NPERR_NO_ERROR)
            appId = 0;
        if (NPNFuncs.getvalue(instance, static_cast<NPNVariable>(NPNVApplicationText), appText) !=
            NPERR_NO_ERROR)
            appText[0] = '\0';
        appText[sizeof(appText) - 1] = '\0';
    }
    char appNumber[8];
    std::snprintf(appNumber, sizeof(appNumber), "%d", appId);
    m_pAVObject->Execute("SetAppID", appNumber, appText, "", "");

    NPError error = NPERR_GENERIC_ERROR;
    if (NPNFuncs.getvalue) error = NPNFuncs.getvalue(instance, NPNVWindowNPObject, &m_pWindowObj);
    if (error != NPERR_NO_ERROR) m_pWindowObj = nullptr;
    STAGEBOX_LOG("[%s:%s:%d]\n          window object: error %d", static_cast<int>(error));

    ScriptablePluginObject::InitIdentifiers();

    m_pAVObject->m_pWindowObj = m_pWindowObj;
    m_pAVObject->m_pInstance = instance;
    if (!m_pWindowObj) STAGEBOX_LOG("[%s:%s:%d]\n          sWindowObj is NULL");
    if (!instance) STAGEBOX_LOG("[%s:%s:%d]\n          m_pNPInstance is NULL");

    m_pUserAgent = copyUserAgent(instance);
}

CPlugin::~CPlugin() {
    delete m_pAVObject;
    if (m_pWindowObj && NPNFuncs.releaseobject) NPNFuncs.releaseobject(m_pWindowObj);
    m_pWindowObj = nullptr;
    if (m_pScriptableObject && NPNFuncs.releaseobject) NPNFuncs.releaseobject(m_pScriptableObject);
    delete[] m_pUserAgent;
}

void CPlugin::InitParams(int16_t argc, char* argn[], char* argv[]) {
    if (m_pAVObject) m_pAVObject->Init(argc, argn, argv);
}

bool CPlugin::init(NPWindow* window) {
    if (!window) return false;
    m_pWindow = window;
    m_bInitialized = true;
    return true;
}

void CPlugin::setWindow(NPWindow* window) {
    if (window && m_pAVObject)
        m_pAVObject->setDisplayRect(window->x, window->y, static_cast<int>(window->width),
                                    static_cast<int>(window->height));
}

void CPlugin::shut() {
    m_bInitialized = false;
    if (m_pAVObject) m_pAVObject->AVObject_Shutdown();
}

int16_t CPlugin::handleEvent(void*) {
    return 0;
}

NPObject* CPlugin::GetScriptableObject() {
    if (!m_pScriptableObject && NPNFuncs.createobject)
        m_pScriptableObject = NPNFuncs.createobject(m_pNPInstance, &ScriptablePluginObject::s_class);
    if (m_pScriptableObject && NPNFuncs.retainobject) NPNFuncs.retainobject(m_pScriptableObject);
    return m_pScriptableObject;
}

void CPlugin::showVersion() {
    delete[] m_pUserAgent;
    m_pUserAgent = copyUserAgent(m_pNPInstance);
    if (m_pWindow && NPNFuncs.invalidaterect) {
        NPRect rect;
        rect.top = static_cast<uint16_t>(m_pWindow->y);
        rect.left = static_cast<uint16_t>(m_pWindow->x);
        rect.bottom = static_cast<uint16_t>(m_pWindow->y + m_pWindow->height);
        rect.right = static_cast<uint16_t>(m_pWindow->x + m_pWindow->width);
        NPNFuncs.invalidaterect(m_pNPInstance, &rect);
    }
}

void CPlugin::getVersion(char** out) {
    if (!out) return;
    *out = nullptr;
    const char* agent = NPNFuncs.uagent ? NPNFuncs.uagent(m_pNPInstance) : nullptr;
    if (!agent || !NPNFuncs.memalloc) return;
    const size_t size = std::strlen(agent) + 1;
    *out = static_cast<char*>(NPNFuncs.memalloc(static_cast<uint32_t>(size)));
    if (*out) std::memcpy(*out, agent, size);
}

void CPlugin::clear() {
    if (m_pUserAgent) std::memset(m_pUserAgent, 0, std::strlen(m_pUserAgent));
}
