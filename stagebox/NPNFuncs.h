#ifndef STAGEBOX_NPNFUNCS_H
#define STAGEBOX_NPNFUNCS_H

#include "npfunctions.h"

// The plug-in's copy of the browser's function table, filled by
// NP_Initialize: the size and version words, the entries from NPN_GetURL to
// NPN_SetException and NPN_PluginThreadAsyncCall; the rest stays null.
// Every call into the browser goes through it.
extern NPNetscapeFuncs NPNFuncs;

#endif
