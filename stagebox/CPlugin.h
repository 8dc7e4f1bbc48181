#ifndef STAGEBOX_CPLUGIN_H
#define STAGEBOX_CPLUGIN_H

#include "npapi.h"
#include "npruntime.h"

namespace NSPlAVObject {
class CPlAVObject;
}

// One plug-in instance (NPP_New to NPP_Destroy): its media object, its
// script object and the page's window object, all its own. Plug-in thread
// only.
class CPlugin {
public:
    // Opens the media object's framework connection, tells the framework
    // the application ("SetAppID") and fetches the window object.
    explicit CPlugin(NPP instance);
    ~CPlugin();
    CPlugin(const CPlugin&) = delete;
    CPlugin& operator=(const CPlugin&) = delete;

    void InitParams(int16_t argc, char* argn[], char* argv[]);
    bool init(NPWindow* window);
    bool isInitialized() const { return m_bInitialized; }
    void setWindow(NPWindow* window);
    void shut();
    int16_t handleEvent(void* event);
    // The script object with a reference for the caller; null when it
    // cannot be made (tried again next time).
    NPObject* GetScriptableObject();
    void showVersion();
    // A copy (NPN_MemAlloc) of the browser's user agent for the caller.
    void getVersion(char** out);
    void clear();

    NSPlAVObject::CPlAVObject* mediaObject() { return m_pAVObject; }
    NPObject* windowObject() { return m_pWindowObj; }

private:
    NPP m_pNPInstance;
    NPWindow* m_pWindow = nullptr;
    // A word the browser's instance layout keeps, always null.
    [[maybe_unused]] void* m_pReserved = nullptr;
    bool m_bInitialized = false;
    NPObject* m_pScriptableObject = nullptr;
    char* m_pUserAgent = nullptr;
    NSPlAVObject::CPlAVObject* m_pAVObject = nullptr;
    // Kept per instance: another instance's destruction must not take it.
    NPObject* m_pWindowObj = nullptr;
};

#endif
