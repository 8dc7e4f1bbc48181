#ifndef NPAPI_NPBROWSERFUNCTIONS_H
#define NPAPI_NPBROWSERFUNCTIONS_H

#include <string>

#include "npfunctions.h"

namespace npapihost {

// The browser functions of the host's table (NPN_*), written from the
// published NPAPI specification. Each one but pluginThreadAsyncCall checks
// that it runs on the plug-in thread (NPHost::checkThread) and fails
// otherwise. The host's own code calls them too.
namespace npn {

void fillTable(NPNetscapeFuncs& table);

NPError getValue(NPP instance, NPNVariable variable, void* value);
void* memAlloc(uint32_t size);
void memFree(void* pointer);
NPIdentifier getStringIdentifier(const NPUTF8* name);
NPIdentifier getIntIdentifier(int32_t number);
bool identifierIsString(NPIdentifier identifier);
NPUTF8* utf8FromIdentifier(NPIdentifier identifier);
NPObject* createObject(NPP npp, NPClass* aClass);
NPObject* retainObject(NPObject* object);
void releaseObject(NPObject* object);
void releaseVariantValue(NPVariant* variant);
void pluginThreadAsyncCall(NPP instance, void (*function)(void*), void* userData);

}  // namespace npn

// The text of a string identifier ("" for an integer one), the number of
// an integer one (0 for a string one); any thread.
const std::string& identifierText(NPIdentifier identifier);
int32_t identifierNumber(NPIdentifier identifier);

}  // namespace npapihost

#endif
