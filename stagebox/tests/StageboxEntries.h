#ifndef STAGEBOX_TESTS_STAGEBOXENTRIES_H
#define STAGEBOX_TESTS_STAGEBOXENTRIES_H

#include "NPHost.h"
#include "npfunctions.h"

// The plug-in library's entry points, linked into the program.
extern "C" {
const char* NP_GetMIMEDescription();
NPError NP_GetValue(void* future, NPPVariable variable, void* value);
NPError NP_Initialize(NPNetscapeFuncs* browser, NPPluginFuncs* plugin);
NPError NP_Shutdown();
}

namespace stagebox {
namespace test {

// The entries as the stand-in browser attaches them.
inline npapihost::PluginEntries stageboxEntries() {
    npapihost::PluginEntries entries;
    entries.getMIMEDescription = NP_GetMIMEDescription;
    entries.getValue = NP_GetValue;
    entries.initialize = NP_Initialize;
    entries.shutdown = NP_Shutdown;
    return entries;
}

}  // namespace test
}  // namespace stagebox

#endif
