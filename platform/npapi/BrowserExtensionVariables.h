#ifndef NPAPI_BROWSEREXTENSIONVARIABLES_H
#define NPAPI_BROWSEREXTENSIONVARIABLES_H

#include <stddef.h>

// The TV browser's own NPN_GetValue variables, beside the published ones.
enum {
    // int32_t: the number of the application the page belongs to.
    NPNVApplicationNumber = 19,
    // A text of the application, written into the caller's buffer of
    // kNPNVApplicationTextSize bytes, terminator included.
    NPNVApplicationText = 20
};

const size_t kNPNVApplicationTextSize = 1024;

#endif
