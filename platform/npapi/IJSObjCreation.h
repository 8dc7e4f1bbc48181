#ifndef NPAPI_IJSOBJCREATION_H
#define NPAPI_IJSOBJCREATION_H

#include <string>

namespace OipfJavaScript {

// The browser's service for script objects that plug-ins create in a page:
// each plug-in agent gets a key, which the page's constructors of such
// objects ("StringCollection") take as their first argument and check.
class IJSObjCreation {
public:
    static IJSObjCreation* Instance();

    // The agent's key (the same for the same name, for the life of the
    // process); any thread.
    virtual std::string GetAgentKey(const std::string& agentName) = 0;
    virtual ~IJSObjCreation();

    // Host side: whether the text is a key given out by GetAgentKey.
    static bool IsAgentKey(const std::string& key);
};

}  // namespace OipfJavaScript

#endif
