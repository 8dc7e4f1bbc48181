#ifndef NPAPI_IJSOBJCREATION_H
#define NPAPI_IJSOBJCREATION_H

#include <string>

#include "npruntime.h"

namespace OipfJavaScript {

// The browser's service for script objects that plug-ins create in a page:
// each plug-in agent gets a key, which the browser's constructors of such
// objects ("StringCollection") take as their first argument and check.
class IJSObjCreation {
public:
    static IJSObjCreation* Instance();

    // The agent's key (the same for the same name, for the life of the
    // process); any thread.
    virtual std::string GetAgentKey(const std::string& agentName) = 0;
    // The browser's own constructor of such a class in the page of the
    // instance, with a reference for the caller: the one the page was
    // given, whatever the page's script has made of the name since. Null
    // for a class the browser has none of, or an instance of no open page.
    // Plug-in thread only.
    virtual NPObject* GetClass(NPP instance, const std::string& className) = 0;
    virtual ~IJSObjCreation();

    // Host side: whether the text is a key given out by GetAgentKey.
    static bool IsAgentKey(const std::string& key);
};

}  // namespace OipfJavaScript

#endif
